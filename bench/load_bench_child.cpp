// The Windows side of the load benchmark: the native load_bench runs it under Wine, one load
// one file read through or one block of fresh memory written per process.
#include <cstdio>

#include "load_run.h"

int main(int argc, char** argv) {
  const int code = bench::RunChildMode(argc, argv);
  if (code >= 0) return code;
  std::fprintf(stderr,
               "usage: load_bench --child MODEL WORKERS | --read-file MODEL | --fresh-write BYTES "
               "THREADS\n");
  return 2;
}
