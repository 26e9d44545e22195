// Marks the C functions that libqelmix.so exports; everything else in the
// library is built with hidden visibility.
#pragma once

#define TN_EXPORT extern "C" __attribute__((visibility("default")))
