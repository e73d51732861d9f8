// The part of the load benchmark that runs inside one process of either build: one load of a
// model with a given number of workers, or a file read through in blocks.
// Each prints its figures as one line of "key=value" words on standard output.
#pragma once

namespace bench {

// "--child PATH WORKERS" or "--read-file PATH": runs it and returns the exit code; -1 when the
// arguments ask for neither.
int RunChildMode(int argc, char** argv);

}  // namespace bench
