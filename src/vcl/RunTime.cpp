// Pieces of the C++ run-time library that this program replaces with less.
#include <cstdlib>
#include <new>

// The default std::terminate handler writes the escaping exception's type to
// stderr before it aborts. A GUI program has no stderr, and that handler
// brings the run-time's name demangler along: about 48 KiB of the executable.
// Aborting is all that remains of it here.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// The string class's own checks (a null text, a position past the end, a
// length beyond any memory) throw the library's std::logic_error family. No
// handler of the program catches those, so they would end in std::terminate,
// that is in std::abort; ending there at once leaves out those classes and
// the second string implementation they carry: about 55 KiB. Code that needs
// another of the library's throw helpers makes the link fail with a duplicate
// definition: add that helper here.
namespace std {
void __throw_logic_error(const char*) { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_bad_alloc() { throw std::bad_alloc(); }
}  // namespace std
