/*
 * Host services that the text reader module imports from the host framework
 * (libtexthost.so in the reference host). A host that loads the module must
 * provide these functions under these names.
 */
#ifndef TEXTREADER_HOST_SERVICES_H
#define TEXTREADER_HOST_SERVICES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TEXTHOST_BUILDING_LIBRARY)
#define TEXTHOST_EXPORT __attribute__((visibility("default")))
#else
#define TEXTHOST_EXPORT
#endif

/* A memory handle; 0 is never a valid handle. */
typedef uint64_t SYSNativeHandle;

/* Allocates size bytes behind a new handle; 0 when nothing could be allocated. */
TEXTHOST_EXPORT SYSNativeHandle SYSNativeAlloc(uint32_t size);
/* The handle's memory, valid until unlocked; null for an unknown handle. */
TEXTHOST_EXPORT void *SYSNativeLock(SYSNativeHandle handle);
TEXTHOST_EXPORT void SYSNativeUnlock(SYSNativeHandle handle);
/* Releases the handle; an unknown or already freed handle is ignored. */
TEXTHOST_EXPORT void SYSNativeFree(SYSNativeHandle handle);

/* 0: the option is set and its value was copied into value (at most *size
 * bytes). Any other result: failure, value untouched. */
TEXTHOST_EXPORT int32_t UTGetGlobalOption(uint32_t option, void *value, uint32_t *size);

/* The charset identifier the host associates with a file type; 0 for none. */
TEXTHOST_EXPORT uint32_t UTCharSetFromFileID(uint32_t fileType);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TEXTREADER_HOST_SERVICES_H */
