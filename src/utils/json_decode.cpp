/*
 * Parses JSON text with a nesting limit and shortens library error texts to "json: ..." messages.
 * Reader walks one object at a time, and readers made by object() share the parent's Error
 * pointer, so the first error anywhere in a decode is the only one kept. Each reader carries a
 * dotted path of keys so errors name nested fields.
 */
#include "utils/json_decode.hpp"

#include <limits>

namespace utils::json {

namespace {

// A template so one switch serves both the ordered Value and plain nlohmann::json.
template <typename J>
std::string kindOf(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    // Discarded and binary values, which have no JSON kind name here.
    default: return "value";
  }
}

}  // namespace

std::pair<Value, Error> parse(std::string_view text) {
  // Thrown from the parse callback to abandon the parse at once.
  struct TooDeep {};
  // `depth` counts the arrays and objects around the one that starts.
  const auto limitDepth = [](int depth, Value::parse_event_t event, Value&) {
    const bool starts = event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start;
    // With kMaxDepth 1000, a container with 1000 containers around it is refused, so at most 1000
    // levels nest.
    if (starts && depth >= kMaxDepth) throw TooDeep{};
    // Returning true keeps every parsed value in the result.
    return true;
  };
  try {
    return {Value::parse(text, limitDepth), Error()};
  } catch (const TooDeep&) {
    return {Value(), Error("json: exceeded max depth")};
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number beyond the range of a double (out_of_range),
    // which the reader reports the same way. what() is
    // "[json.exception.parse_error.NNN] parse error at ..." or
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'".
    std::string what = e.what();
    // The bracketed library tag is dropped, e.g. "[json.exception.parse_error.101] parse error at
    // ..." becomes "json: parse error at ...".
    if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
      what.erase(0, close + 2);
    return {Value(), Error("json: " + what)};
  }
}

std::string kindName(const Value& value) { return kindOf(value); }
std::string kindName(const nlohmann::json& value) { return kindOf(value); }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A null root leaves obj_ empty so every read does nothing; a non-object root records its error
// only if none is held yet.
Reader::Reader(const Value& root, Error& err) : err_(&err) {
  if (root.is_object()) {
    obj_ = &root;
  } else if (!root.is_null() && !err) {
    err = Error("json: cannot unmarshal " + kindOf(root) + " into value of type object");
  }
}

// Keys nest with dots, e.g. "os" under "osInfo" reads "osInfo.os".
std::string Reader::path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void Reader::typeError(const Value& got, std::string_view key, std::string_view want) {
  if (*err_) return;  // the first error is the one reported
  *err_ = Error("json: cannot unmarshal " + kindOf(got) + " into field " + "\"" + path(key) + "\" of type " +
                std::string(want));
}

void Reader::field(std::string_view key, std::string& out) {
  if (!obj_) return;
  const Value* v = member(*obj_, key);
  if (!v || v->is_null()) return;
  if (v->is_string()) {
    out = v->get<std::string>();
  } else {
    typeError(*v, key, "string");
  }
}

void Reader::field(std::string_view key, int64_t& out) {
  if (!obj_) return;
  const Value* v = member(*obj_, key);
  if (!v || v->is_null()) return;
  // The library counts unsigned numbers as integers too, so they are excluded here and
  // range-checked below.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return;
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // An unsigned value above the int64 maximum, such as 9223372036854775808, falls through to the
    // number error.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return;
    }
  }
  // A number like 1.5 gives "json: cannot unmarshal number 1.5 into field "x" of type int64" and
  // leaves the field unchanged.
  if (v->is_number()) {
    // Fractions, exponents and numbers out of range do not fit; name the number.
    if (!*err_) *err_ = Error("json: cannot unmarshal number " + v->dump() + " into field \"" + path(key) +
                              "\" of type int64");
    return;
  }
  typeError(*v, key, "int64");
}

Reader Reader::object(std::string_view key) {
  // Readers that read nothing still carry the path and shared error, so their own reads stay
  // harmless and the chain of calls needs no checks.
  if (!obj_) return Reader(nullptr, err_, path(key));
  const Value* v = member(*obj_, key);
  if (!v || v->is_null()) return Reader(nullptr, err_, path(key));
  if (!v->is_object()) {
    typeError(*v, key, "object");
    return Reader(nullptr, err_, path(key));
  }
  return Reader(v, err_, path(key));
}

}  // namespace utils::json
