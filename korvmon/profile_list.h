// The list of ICC profiles in a folder, by profile class, with each
// profile's description and whether it carries the maker's private tag.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32.h"

// Profile classes (a mask of them selects profiles).
constexpr WORD PROFILE_CLASS_SCANNER = 1;  // "scnr"
constexpr WORD PROFILE_CLASS_PRINTER = 2;  // "prtr"
constexpr WORD PROFILE_CLASS_MONITOR = 4;  // "mntr"

// Statuses.
constexpr int PROFILE_LIST_OK = 0;
constexpr int PROFILE_LIST_NO_MEMORY = 1;
constexpr int PROFILE_LIST_NO_FOLDER = 2;
constexpr int PROFILE_LIST_UNREADABLE = 4;

struct ProfileListNode {
  char* name;           // the file name; the description follows it in the same block
  char* description;
  BYTE profileClass;    // PROFILE_CLASS_* or 0
  BYTE hasMakerTag;     // the private tag "KES1" is present
  ProfileListNode* next;
};

struct ProfileInfo {
  BYTE profileClass = 0;
  bool hasMakerTag = false;
  std::string description; // at most 254 bytes
};

// Reads a profile's header, tag table and description; PROFILE_LIST_UNREADABLE
// for a file that is not a readable ICC profile of version 2 or later.
int ReadProfileInfo(const std::string& windowsPath, ProfileInfo* info);
// The same for a profile already in memory.
int ParseProfileInfo(const BYTE* data, std::size_t size, ProfileInfo* info);

// The "*.icc" files of `folder` whose class is in `classMask` (every profile
// for 0), in name order; files that are not profiles are skipped. The list
// is freed with FreeProfileList.
int GetProfileList(const char* folder, WORD classMask, ProfileListNode** list);
void FreeProfileList(ProfileListNode* list);
