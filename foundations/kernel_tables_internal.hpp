// Naming a kernel family's AVX2 table where the build may not have one.
#pragma once

// A family's AVX2 table as a pointer: null in a build without the AVX2
// kernels, where the table does not exist.
#ifdef KESTRUNE_HAVE_AVX2
#define KESTRUNE_AVX2_TABLE(table) (&(table))
#else
#define KESTRUNE_AVX2_TABLE(table) nullptr
#endif
