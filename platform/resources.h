// String and data resources compiled into the library from resources/*.txt.
#pragma once

#include <cstddef>
#include <cstdint>

// The text of string resource `id`, or null when there is none.
const char *KvlStringResource(uint32_t id);
// Copies string resource `id` into a buffer (cut, terminated); answers its
// length, 0 when the resource is missing (the buffer then holds "").
size_t KvlLoadString(uint32_t id, char *out, size_t outSize);
// The bytes of data resource `id`; null with *size 0 when there is none.
const uint8_t *KvlDataResource(uint32_t id, size_t *size);
// The user-interface language the system reports (0 English, 1 Japanese,
// 2 French, 3 German, 9 Korean, ...). Headless: 0 unless set.
int32_t KvlSystemLanguage(void);
void KvlSetSystemLanguage(int32_t language);
