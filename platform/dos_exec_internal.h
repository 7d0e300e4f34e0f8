// What the test hooks read of exec's vectors; private to platform/.
#ifndef QUILLBANK_PLATFORM_DOS_EXEC_INTERNAL_H_
#define QUILLBANK_PLATFORM_DOS_EXEC_INTERNAL_H_

namespace pc::internal {

// True while the system's vectors are in the table (swapVectors).
extern bool systemVectorsIn;
// Whether they were while the last program that execProgram ran was running.
extern bool lastExecHadSystem;

}  // namespace pc::internal

#endif  // QUILLBANK_PLATFORM_DOS_EXEC_INTERNAL_H_
