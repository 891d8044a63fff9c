// libFuzzer target: the audit of arbitrary small meshes, alone and with
// themselves as the source (see audit_fuzz_case.h).
#include "audit_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vorrel::fuzz::run_audit_case(data, size)) __builtin_trap();
  return 0;
}
