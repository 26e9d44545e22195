// A stand-in language library: what LoadLibraryA and LoadStringA are tested on.
extern "C" __attribute__((visibility("default"))) int VivoraProbe() { return 4711; }

extern "C" __attribute__((visibility("default"))) const char* VivoraLoadString(unsigned id) {
  switch (id) {
    case 700: return "Film door open";
    case 701: return "Out of film. Please insert a new film pack.";
    default: return nullptr;
  }
}
