// The install script puts the generated data files where the library looks
// for them: after scripts/install-data.sh into an empty root, the library
// starts, and its data removal empties the three folders again.
#include <cstdlib>
#include <string>

#include "qelmix_harness.h"

namespace {

using ApiInstall = QelmixApiTest;

TEST_F(ApiInstall, InstalledDataLetTheLibraryStart) {
  platform::clearRegistry();
  std::filesystem::remove_all(root_ + "/c");
  EXPECT_EQ(TN(TNVInitialize)(), 79) << "nothing registered yet";
  EXPECT_EQ(TN(TNVTerminate)(), 0);

  const std::string command = "bash '" INSTALL_DATA_SCRIPT "' '" BUILD_DIR "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto folder = platform::registryString(
      "HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging\\TNV\\1.0\\Toolbox_Files_Location", "");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(Exists(Local(*folder + "t0000012.tre")));

  EXPECT_EQ(TN(TNVInitialize)(), 0);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
  EXPECT_EQ(TN(TNRemoveTNVData)(nullptr), 0);
  EXPECT_FALSE(Exists(Local(*folder + "t0000012.tre")));
}

}  // namespace
