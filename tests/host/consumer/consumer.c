/* Loads the installed module and asks it for its number of file types. */
#include <dlfcn.h>
#include <stdio.h>
#include <textreader/textreader.h>

int main(void) {
  void *module = dlopen(MODULE_PATH, RTLD_NOW);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  VwGetInfoFn getInfo = (VwGetInfoFn)dlsym(module, "VwGetInfo");
  uint16_t count = 0;
  if (getInfo == NULL || getInfo(&count, 6) != 1) return 1;
  printf("%u\n", count);
  return count == FILE_TYPE_COUNT ? 0 : 1;
}
