// libFuzzer target: the validity guard on arbitrary small meshes with arbitrary
// positions before and after a stage (see guard_fuzz_case.h).
#include "guard_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vorrel::fuzz::run_guard_case(vorrel::fuzz::decode_guard_case(data, size))) __builtin_trap();
  return 0;
}
