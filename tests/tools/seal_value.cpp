// nrv-seal: writes asset values the way the agent does, for tests, demos and
// rehearsals.
//   nrv-seal SERIAL PLAINTEXT        the sealed value (hex) for that Mac
//   nrv-seal --key KEYHEX PLAINTEXT  the sealed value with a given key text
//   nrv-seal --key-only SERIAL       the key text of that Mac
// Each sealing uses a fresh random nonce.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "security/crypto.hpp"
#include "support/gcm_seal.hpp"

int main(int argc, char** argv) {
  const char* usage =
      "usage: nrv-seal SERIAL PLAINTEXT | nrv-seal --key KEYHEX PLAINTEXT | nrv-seal --key-only SERIAL\n";
  try {
    if (argc == 3 && std::strcmp(argv[1], "--key-only") == 0) {
      std::printf("%s\n", security::keyFromSerial(argv[2]).c_str());
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--key") == 0) {
      std::printf("%s\n", testsupport::sealHex(argv[2], argv[3]).c_str());
      return 0;
    }
    if (argc == 3 && argv[1][0] != '-') {
      std::printf("%s\n", testsupport::sealHex(security::keyFromSerial(argv[1]), argv[2]).c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "nrv-seal: %s\n", e.what());
    return 1;
  }
  (void)std::fputs(usage, stderr);
  return 2;
}
