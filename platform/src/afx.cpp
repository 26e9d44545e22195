// Application-framework stand-ins: name, resource handle, message boxes by id.
#include "platform/afx.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::mutex g_nameLock;
std::string& appName() {
  static auto* s = new std::string; // read by boxes shown from static destructors
  return *s;
}
// Atomic, so the resource handle is set and read without the name lock.
std::atomic<HINSTANCE> g_resources{nullptr};

} // namespace

void AfxSetAppName(LPCSTR name) {
  std::lock_guard<std::mutex> lock(g_nameLock);
  // A null name stores an empty string.
  appName() = name ? name : "";
}

LPCSTR AfxGetAppName() {
  std::lock_guard<std::mutex> lock(g_nameLock);
  // The pointer stays valid only until the next AfxSetAppName replaces the shared string.
  return appName().c_str();
}

void AfxSetResourceHandle(HINSTANCE module) { g_resources.store(module); }
HINSTANCE AfxGetResourceHandle() { return g_resources.load(); }

int AfxLoadString(UINT id, LPSTR buffer, int size) {
  return LoadStringA(AfxGetResourceHandle(), id, buffer, size);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
  // The caption is copied under the lock, so the lock is not held while the box waits for the
  // user, and AfxSetAppName can run meanwhile.
  std::string caption;
  {
    std::lock_guard<std::mutex> lock(g_nameLock);
    caption = appName();
  }
  return MessageBoxA(nullptr, text ? text : "", caption.c_str(), type);
}

int AfxMessageBox(UINT id, UINT type, UINT helpId) {
  char text[2048];
  AfxLoadString(id, text, sizeof text);
  return AfxMessageBox(text, type, helpId);
}
