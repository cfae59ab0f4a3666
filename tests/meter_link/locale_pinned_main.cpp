// main() of the meter link tests. The inventory file groups a wireless meter's reply port as the
// user's number format does; these tests pin a German format ("54.321"), whose group separator no
// English default could produce by accident. The pin is made here, before anything asks Qt for the
// system locale, so the binary gives the same results run by hand as under ctest.
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
