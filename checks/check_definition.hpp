#pragma once

#include "runner/check.hpp"

// Defines a check body and records where its name stands in the source, for the runner's
// machine-readable listing. Written at the start of a line, the name begins at column 14
// ("INTAKE_CHECK(" is 13 characters); the end column is the one just after the name.
#define INTAKE_CHECK(name)                                                                \
    const ::intake::runner::SourcePosition name##_position{                               \
        __FILE__, __LINE__, 14, __LINE__, 14 + static_cast<unsigned>(sizeof(#name)) - 1}; \
    void name()
