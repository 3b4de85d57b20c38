/*
 * Loads the PostgreSQL client library at run time. Load opens libpq.so.5 with dlopen and stores
 * one function pointer per name in TILLSCRIBE_LIBPQ_CALLS, stopping at the first name it cannot
 * find. Defining TILLSCRIBE_LIBPQ_IMPLEMENTATION before the header keeps its macros from turning
 * the PQ names here into LibPq() lookups. LoadLibPq runs Load once through std::call_once.
 */
#define TILLSCRIBE_LIBPQ_IMPLEMENTATION
#include "LibPq.h"

#include <dlfcn.h>
#include <mutex>

namespace tillscribe {

namespace {

LibPqCalls calls;
bool loaded = false;
std::string loadProblem;

void Load()
{
    // Debian's libpq5; its soname has been libpq.so.5 since PostgreSQL 8.
    void *library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    // A failed load is not tried again: loaded stays false, so each later LoadLibPq gives this
    // same loadProblem.
    if (!library) {
        const char *why = ::dlerror();
        loadProblem = std::string("the PostgreSQL client library cannot be loaded (is libpq5 installed?): ")
            + (why ? why : "libpq.so.5 not found");
        return;
    }
#define TILLSCRIBE_LIBPQ_FIND(name)                                                                               \
    calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name));                                  \
    if (!calls.name) {                                                                                            \
        loadProblem = "the PostgreSQL client library libpq.so.5 lacks " #name " (too old a libpq5?)";              \
        return;                                                                                                   \
    }
    TILLSCRIBE_LIBPQ_CALLS(TILLSCRIBE_LIBPQ_FIND)
#undef TILLSCRIBE_LIBPQ_FIND
    loaded = true;
}

} // namespace

bool LoadLibPq(std::string &problem)
{
    static std::once_flag once;
    std::call_once(once, Load);
    if (!loaded)
        problem = loadProblem;
    return loaded;
}

const LibPqCalls &LibPq()
{
    return calls;
}

} // namespace tillscribe
