// The hardware report: the input is system_profiler's output, decoded as an
// XML property list; the serial number is then taken from it, and the
// report's text form (written when there is none) is made.
#include "fuzz_support.hpp"
#include "macutils/hardware.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceSinks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [report, err] = macutils::decodeHardwareReport(fuzzsupport::asText(data, size));
  if (err) FUZZ_CHECK(report.empty());
  for (const auto& item : report) FUZZ_CHECK(item.is_object());
  auto [serial, serialErr] = macutils::GetSerialNumber(report);
  if (serialErr) FUZZ_CHECK(serial.empty());
  (void)macutils::hardwareText(report);
  return 0;
}
