// The English texts of the monitor's user messages (700-713), the preview
// window's strings (500-504, 600) and the image-quality messages (1001-1014).
// The English language library and the monitor's own string table are both
// built from this one list.
#pragma once

namespace korvmon_lang {

// One id and its text; englishString scans the list in order and stops at the first match, so the
// entries need no particular order, and if an id appeared twice only its first text could ever be
// returned.
struct StringEntry {
  // The number a caller asks for; the numbers have gaps (for example 505 to 599 and 1008 to 1009),
  // and asking for any of them gets null from englishString.
  unsigned id;
  // Points to a string literal, so the pointer englishString hands out stays valid for as long as
  // the library is loaded and needs no freeing. In the 700 to 713 messages a blank line ("\n\n")
  // separates the title line from the body. The "%1" in 1005 is returned exactly as written,
  // because nothing here fills it in.
  const char* text;
};

// Because it is inline constexpr, the list is one array that is fixed at compile time and shared
// by every file that includes this header. Adding a text therefore only takes a new pair here. The
// 32 entries are written in ascending id order, but nothing depends on that order.
inline constexpr StringEntry kEnglishStrings[] = {
    {500, "Print"},
    {501, "Cancel Print"},
    {502, "Zoom In"},
    {503, "Zoom Out"},
    {504, "Film Count"},
    {600, "Kestrin Photo Printer Image Preview"},
    {700, "Kestrin Photo Printer Disk Full\n\nThe hard disk is full. Please delete unwanted files "
          "from your hard disk drive. The recommended free disk space is 50 MB. The print job will "
          "be terminated."},
    {701, "Kestrin Photo Printer File Missing\n\nOne of the Photo Printer's files is missing. Please "
          "reinstall the printer driver. See <To uninstall TNV and the Photo Printer driver> in your "
          "user manual for details.\n\nIf this problem persists, contact Kestrin Customer Service "
          "for assistance."},
    {702, "Out of Memory\n\nThe system is out of memory. Please close other applications and try "
          "printing again. The print job will be terminated."},
    {703, "Kestrin Photo Printer Communication Problem.\n\nThe system has detected a communication "
          "problem between your PC and the Photo Printer. Please make sure that the printer cable is "
          "securely attached to the Photot Printer and to the parallel port on the back of your PC "
          "that you selected during installation of the printer.\n\nIf this problem persists, "
          "contact Kestrin Customer Service for assistance."},
    {704, "Kestrin Photo Printer Device Internal Problem\n\nAn internal error has been detected in "
          "the Photo Printer. Please verify that the printer has been setup and installed correctly, "
          "and try printing again.\n\nIf this problem persists, contact Kestrin Customer Service for "
          "assistance."},
    {705, "Kestrin Photo Printer Film Door Open\n\nThe Photo Printer film door is open. Before you "
          "can print, this door must be closed. Please close the door and click Retry to continue "
          "printing."},
    {706, "Kestrin Photo Printer Out of Film\n\n The Photo Printer is out of film. Please insert a "
          "new film pack and click Retry to continue printing."},
    {707, "Kestrin Photo Printer Film Jam\n\nThe film is jammed inside the Photo Printer. Please "
          "open the tray and remove the film.\n\nIf this problem persists, contact Kestrin Customer "
          "Service for assistance."},
    {708, "Kestrin Photo Printer Out of Calibration\n\nThe Photo Printer is out of calibration. If "
          "you click Retry to continue printing, you may not get the best results.\n\n If this "
          "problem persists, contact Kestrin Customer Service for assistance."},
    {709, "Kestrin Photo Printer Printer Internal Temperature Too High/Low\n\nThe internal "
          "temperature in the printer is too high or too low. If you click Retry to continue "
          "printing, you may not get the best results."},
    {710, "Communications Port Not Supported.\n\nThe communication port selected during "
          "installation is not supported by the Photo Printer. Use the Details tab on the Photo "
          "Printer Properties dialog box to change the port setting. You access this dialog box "
          "from the Photo Printer queue. See the Photo Printer documentation for instructions.\n\n"
          "If this problem persists, contact Kestrin Customer Service for assistance."},
    {711, "Windows Internal System Problem\n\nAn internal system error has been detected by the "
          "Photo Printer software. Please restart your PC. If this problem persists, contact "
          "Kestrin Customer Service for assistance."},
    {712, "Kestrin Photo Printer Software Problem\n\nAn internal error has been detected in the "
          "Photo Printer software. The print job will be terminated. Please restart your PC and "
          "try printing again.\n\nIf this problem persists, contact Kestrin Customer Service for "
          "assistance."},
    {713, "Kestrin Photo Printer Port Problem\n\nThe Photo Printer software lost its connection to "
          "the printer port. The print job will be terminated. Please check the port setting of "
          "the Photo Printer and try printing again.\n\nIf this problem persists, contact Kestrin "
          "Customer Service for assistance."},
    {1001, "The image could not be prepared for printing (image-quality code 5)."},
    {1002, "The image could not be prepared for printing (image-quality code 10)."},
    {1003, "The image could not be prepared for printing (image-quality code 11)."},
    {1004, "The image could not be prepared for printing (image-quality code 12)."},
    {1005, "The image-quality library could not process the image (status%1)."},
    {1006, "The image could not be prepared for printing (image-quality code 14)."},
    {1007, "The image-quality library was handed pixels in a layout it cannot take."},
    {1010, "There is not enough memory to process the image."},
    {1011, "More image rows were handed to the image-quality library than the image has."},
    {1012, "The image-quality library was given no place for the processed image."},
    {1013, "The image-quality library could not start processing the image."},
    {1014, "The image-quality library cannot process this image."},
};

// The text of `id`, or null when the list has none.
inline const char* englishString(unsigned id) {
  // A linear search over 32 entries is cheap enough that no index or sorting is kept. For example,
  // id 702 is found at the ninth entry, after the six preview entries (500 to 504 and 600) and 700
  // and 701.
  for (const auto& e : kEnglishStrings)
    if (e.id == id) return e.text;
  // Null rather than an empty string, so that a caller can tell an id that has no text from a text
  // that is empty. VivoraLoadString returns this value unchanged.
  return nullptr;
}

} // namespace korvmon_lang
