/*
 * Fetches and decodes the Mac hardware report. GetHardwareMap runs system_profiler for
 * SPHardwareDataType as XML under a time limit, and decodeHardwareReport parses that property list
 * with libplist, converting each top-level dictionary into an nlohmann::json value through the
 * recursive toJson. GetSerialNumber reads the serial number from the first dictionary's _items
 * list, and hardwareText renders a report as text for error lines. Calls share no state: every
 * libplist allocation is freed within the call that made it, and nesting is capped at kMaxDepth
 * containers.
 */
#include "macutils/hardware.hpp"

#include <plist/plist.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>

#include "macutils/run.hpp"
#include "utils/log.hpp"

namespace macutils {

namespace {

// Time limit for system_profiler; RunCommandMac adds the default kKillGrace before the kill
// signal.
constexpr std::chrono::seconds kProfilerLimit{5};
constexpr int64_t kAppleEpoch = 978307200;  // 2001-01-01T00:00:00Z in Unix seconds

// Takes ownership of a malloc'd C string from libplist: copies it, frees it, and maps null to an
// empty text.
std::string takeString(char* s) {
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

// Standard base64 with = padding, three bytes at a time: "Ma" packs to 0x4D6100 and gives "TWE=";
// size 0 gives an empty text.
std::string base64(const char* data, uint64_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (uint64_t i = 0; i < size; i += 3) {
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < size) n |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < size) n |= static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Seconds counted from kAppleEpoch, written in UTC to whole seconds: sec 86400 gives
// 2001-01-02T00:00:00Z.
std::string dateText(int32_t sec) {
  std::time_t t = static_cast<std::time_t>(kAppleEpoch + sec);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// Type names for the decode error messages; UID, key and every other node type fall back to
// "value".
const char* kindName(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: return "boolean";
    case PLIST_UINT: return "integer";
    case PLIST_REAL: return "real";
    case PLIST_STRING: return "string";
    case PLIST_ARRAY: return "array";
    case PLIST_DICT: return "dict";
    case PLIST_DATE: return "date";
    case PLIST_DATA: return "data";
    default: return "value";
  }
}

// Deepest nesting of arrays and dictionaries decoded: the conversion below
// and the report's text form recurse once per level (a real report has
// four levels).
constexpr int kMaxDepth = 1000;

// The value of `node`, which `depth` arrays and dictionaries enclose. A
// container past kMaxDepth sets `tooDeep` and gives null.
nlohmann::json toJson(plist_t node, int depth, bool& tooDeep) {
  const plist_type type = plist_get_node_type(node);
  // Only arrays and dictionaries count against the limit: a container enclosed by 1000 others is
  // refused, while scalars are accepted at any depth.
  if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth >= kMaxDepth) {
    tooDeep = true;
    return nullptr;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT:
    case PLIST_UID: {
      uint64_t u = 0;
      if (plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &u);
      else plist_get_uid_val(node, &u);
      // Negative integers arrive in two's complement.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      // Values up to INT64_MAX stay unsigned JSON numbers; valueText prints both integer kinds the
      // same way.
      return u;
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      if (plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &s);
      else plist_get_key_val(node, &s);
      return takeString(s);
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The microsecond part is dropped.
      return dateText(sec);
    }
    case PLIST_DATA: {
      char* data = nullptr;
      uint64_t size = 0;
      plist_get_data_val(node, &data, &size);
      std::string text = base64(data, size);
      std::free(data);
      return text;
    }
    case PLIST_ARRAY: {
      auto list = nlohmann::json::array();
      for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i)
        list.push_back(toJson(plist_array_get_item(node, i), depth + 1, tooDeep));
      return list;
    }
    case PLIST_DICT: {
      auto dict = nlohmann::json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // The iterator signals the end with a null value; any key handed out at that point is
        // freed too.
        if (!value) {
          std::free(key);
          break;
        }
        // If a key repeats, the later value replaces the earlier one.
        dict[takeString(key)] = toJson(value, depth + 1, tooDeep);
      }
      std::free(it);
      return dict;
    }
    default:
      return nullptr;
  }
}

// A real number the way the report's text form writes it: shortest digits,
// exponent form below 1e-4 and from 1e6 on.
std::string realText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // to_chars in scientific form gives the shortest digits that read back exactly; for example, 1e6
  // becomes "1e+06".
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  size_t at = text.find('e') + 1;
  if (at < text.size() && text[at] == '+') ++at;  // from_chars takes no plus sign
  int exp = 0;
  std::from_chars(text.data() + at, text.data() + text.size(), exp);
  // An exponent below -4 or at least 6 keeps the scientific text: 1e-05 and 1e+06 stay, while 0.5
  // ("5e-01") and 123456 become "0.5" and "123456"; 0.0 becomes "0".
  if (d != 0 && (exp < -4 || exp >= 6)) return text;
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string valueText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      // nlohmann::json keeps object keys sorted, so {"b":[1,true],"a":"x"} prints as map[a:x b:[1
      // true]].
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + valueText(v);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ' ';
        out += valueText(value[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return realText(value.get<double>());
    // Null, which toJson gives for unknown node types, prints as <nil>.
    default: return "<nil>";
  }
}

}  // namespace

std::pair<HardwareMap, utils::Error> decodeHardwareReport(std::string_view xml) {
  // plist_from_xml takes a 32-bit length, so longer input is refused before the cast.
  if (xml.size() > std::numeric_limits<uint32_t>::max()) return {{}, utils::Error("plist: report too large")};
  // A NUL byte is never part of an XML document; the reader would keep it
  // inside a text and then abort on reading that text back.
  if (xml.find('\0') != std::string_view::npos) return {{}, utils::Error("plist: invalid XML property list")};
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  if (!root) return {{}, utils::Error("plist: invalid XML property list")};
  // Frees the whole parsed tree on every return path; the returned json values hold their own
  // data.
  std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);

  // The top level must be an array; a lone dictionary, for example, gives "plist: cannot decode
  // dict into a list of dictionaries".
  if (plist_get_node_type(root) != PLIST_ARRAY)
    return {{}, utils::Error(std::string("plist: cannot decode ") + kindName(root) + " into a list of dictionaries")};
  HardwareMap report;
  for (uint32_t i = 0, n = plist_array_get_size(root); i < n; ++i) {
    plist_t item = plist_array_get_item(root, i);
    if (plist_get_node_type(item) != PLIST_DICT)
      return {{}, utils::Error("plist: cannot decode " + std::string(kindName(item)) + " at index " +
                               std::to_string(i) + " into a dictionary")};
    bool tooDeep = false;
    // Depth 1 because the top-level array encloses each dictionary.
    report.push_back(toJson(item, 1, tooDeep));
    if (tooDeep) return {{}, utils::Error("plist: exceeded max depth")};
  }
  return {report, utils::Error()};
}

std::string hardwareText(const HardwareMap& report) {
  std::string out = "[";
  for (size_t i = 0; i < report.size(); ++i) {
    if (i) out += ' ';
    out += valueText(report[i]);
  }
  return out + "]";
}

HardwareMap GetHardwareMap() {
  // The argument string splits into SPHardwareDataType and -xml.
  RunOutput run = RunCommandMac("system_profiler", kProfilerLimit, "SPHardwareDataType -xml");
  if (run.err) {
    utils::out::join("E! error while fetching hardware info", run.err);
    // Failures are logged here and yield an empty report, which GetSerialNumber then rejects.
    return {};
  }
  auto [report, err] = decodeHardwareReport(run.output);
  if (err) {
    utils::out::join("E! Error in decoding the SPHardwareDataType", err);
    return {};
  }
  return report;
}

std::pair<std::string, utils::Error> GetSerialNumber(const HardwareMap& report) {
  // Follows report[0]["_items"][0]["serial_number"], checking the type at each step; any other
  // shape falls through to the error.
  if (!report.empty() && report.front().is_object()) {
    auto items = report.front().find("_items");
    if (items != report.front().end() && items->is_array() && !items->empty()) {
      const auto& first = items->front();
      if (first.is_object()) {
        auto serial = first.find("serial_number");
        if (serial != first.end() && serial->is_string()) return {serial->get<std::string>(), utils::Error()};
      }
    }
  }
  utils::out::join("E! Error in fetching GetSerialNumber The HardwareInfo map is", hardwareText(report));
  return {"", utils::Error("error in fetching the SerialNumber")};
}

// Runs system_profiler anew on each call.
std::pair<std::string, utils::Error> GetSerialNumberString() { return GetSerialNumber(GetHardwareMap()); }

}  // namespace macutils
