// OnDemandLibrary: a shared library opened at the first call into it instead of at start-up.
//
// For the few functions a rarely used feature takes from a library with a long tail of
// dependencies (cairo for the tray's icon, xcb for the X11 window list): every program that
// merely links the feature would otherwise map and relocate the whole tail before main(). A
// forwarding function keeps the library's own name and signature (the compiler holds it to the
// library's header), so callers do not change. A library that cannot be loaded ends the process
// with a message naming it: it is a dependency of the package, so that is a broken installation.
// Thread-safe (the library and each symbol are resolved once, under static initialisation).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace tarvona::ondemand {

[[noreturn]] inline void missing(const char* what)
{
    std::fprintf(stderr, "cannot load %s: %s\n", what, ::dlerror());
    std::abort();
}

inline void* open(const char* soname)
{
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) missing(soname);
    return handle;
}

template <class F> F symbol(void* library, const char* name)
{
    void* p = ::dlsym(library, name);
    if (!p) missing(name);
    return reinterpret_cast<F>(p);
}

} // namespace tarvona::ondemand

// Defines `name` as a call to the library's own `name`. `library` is an expression giving the
// library's handle; `params` and `args` are parenthesised lists.
#define TARVONA_ON_DEMAND(library, ret, name, params, args)                                         \
    extern "C" ret name params                                                                        \
    {                                                                                                 \
        static const auto real = ::tarvona::ondemand::symbol<decltype(&::name)>(library, #name);      \
        return real args;                                                                             \
    }
