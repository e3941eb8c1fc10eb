#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// Every test run gets a fresh HOME, so nothing reads or writes the real user's folders.
int main (int argc, char** argv)
{
    std::string home = "/tmp/zembrik-test-home-XXXXXX";
    if (::mkdtemp (home.data()) == nullptr)
        return 2;

    ::setenv ("HOME", home.c_str(), 1);
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR" })
        ::unsetenv (name);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    const std::string remove = "rm -rf '" + home + "'";
    [[maybe_unused]] const int ignored = std::system (remove.c_str());
    return result;
}
