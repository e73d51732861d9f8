// The part of the load benchmark that runs inside one process of either build: one load of a
// model with a given number of workers, a file read through in blocks, or fresh memory written.
// Each prints its figures as one line of "key=value" words on standard output.
#pragma once

namespace bench {

// "--child PATH WORKERS", "--read-file PATH" or "--fresh-write BYTES THREADS": runs it and
// returns the exit code; -1 when the arguments ask for none of them.
int RunChildMode(int argc, char** argv);

}  // namespace bench
