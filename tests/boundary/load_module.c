/* Loads the module as a host would, by path with RTLD_NOW, finds an entry
 * point by name and uses it. The program does not link the host library, so
 * the load only succeeds when the module finds it through its own RUNPATH;
 * the host functions must then come from the module's directory. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "textreader/textreader.h"

static size_t DirectoryLength(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash == NULL ? 0 : (size_t)(slash - path);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/libtextreader.so\n", argv[0]);
    return 2;
  }
  const char *modulePath = argv[1];
  void *module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  VwAllocProcFn allocProc = (VwAllocProcFn)dlsym(module, "VwAllocProc");
  VwFreeProcFn freeProc = (VwFreeProcFn)dlsym(module, "VwFreeProc");
  if (allocProc == NULL || freeProc == NULL) {
    fprintf(stderr, "VwAllocProc or VwFreeProc not found by name\n");
    return 1;
  }

  void *hostFunction = dlsym(module, "SYSNativeAlloc");
  Dl_info where;
  if (hostFunction == NULL || dladdr(hostFunction, &where) == 0 || where.dli_fname == NULL) {
    fprintf(stderr, "the host services were not loaded with the module\n");
    return 1;
  }
  char moduleReal[PATH_MAX], hostReal[PATH_MAX];
  if (realpath(modulePath, moduleReal) == NULL || realpath(where.dli_fname, hostReal) == NULL) {
    fprintf(stderr, "cannot resolve %s or %s\n", modulePath, where.dli_fname);
    return 1;
  }
  size_t moduleDir = DirectoryLength(moduleReal);
  size_t hostDir = DirectoryLength(hostReal);
  if (moduleDir != hostDir || strncmp(moduleReal, hostReal, moduleDir) != 0) {
    fprintf(stderr, "host services came from %s, not from beside %s\n", where.dli_fname,
            modulePath);
    return 1;
  }

  ProcBlock *block = allocProc();
  if (block == NULL) {
    fprintf(stderr, "VwAllocProc returned null\n");
    return 1;
  }
  freeProc(block);
  printf("loaded %s; host services from %s\n", moduleReal, hostReal);
  dlclose(module);
  return 0;
}
