#pragma once

#include <source_location>

#include "runner/check.hpp"
#include "runner/registry.hpp"

// Defines a check body and registers it in the program's check table under its name, with the
// file and line where it is defined. The name begins 13 columns after the macro's own column
// ("INTAKE_CHECK(" is 13 characters).
#define INTAKE_CHECK(name)                                                                    \
    void name();                                                                              \
    namespace {                                                                               \
    const ::intake::runner::CheckRegistration name##_registration(                            \
        #name, &::intake::runner::check_wrapper<&name>, std::source_location::current(), 13); \
    }                                                                                         \
    void name()
