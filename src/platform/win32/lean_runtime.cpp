// Linked into every shipped program, ahead of the static C++ runtime, so that
// the runtime's own copies of these routines are never pulled in.
//
// The default terminate handler prints the demangled name of the exception,
// which brings the demangler and mingw's printf with its float formatting
// (about 70 KiB). The library's throw helpers build std::logic_error and its
// kin from text, which brings a second std::string implementation (about
// 50 KiB). The programs catch std::bad_alloc alone: every other exception
// that the library could throw has no handler and ends in std::terminate, as
// it does here directly.
#include <bits/functexcept.h>
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    std::abort();
}

}  // namespace __gnu_cxx

namespace std {

void __throw_bad_alloc() {
    throw bad_alloc();
}
void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}
void __throw_bad_exception() {
    terminate();
}
void __throw_bad_cast() {
    terminate();
}
void __throw_bad_typeid() {
    terminate();
}
void __throw_logic_error(const char*) {
    terminate();
}
void __throw_domain_error(const char*) {
    terminate();
}
void __throw_invalid_argument(const char*) {
    terminate();
}
void __throw_length_error(const char*) {
    terminate();
}
void __throw_out_of_range(const char*) {
    terminate();
}
void __throw_out_of_range_fmt(const char*, ...) {
    terminate();
}
void __throw_runtime_error(const char*) {
    terminate();
}
void __throw_range_error(const char*) {
    terminate();
}
void __throw_overflow_error(const char*) {
    terminate();
}
void __throw_underflow_error(const char*) {
    terminate();
}

}  // namespace std
