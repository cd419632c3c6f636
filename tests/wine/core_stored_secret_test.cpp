// The account password at rest: protected for the user, older AES values still readable.
#include "wine_gtest.h"

#include <windows.h>

#include <cstring>

#include "core/portable/aes.h"
#include "core/portable/product_settings.h"
#include "core/stored_secret.h"

namespace {

// Builds a value in the old AES form for the tests to read back. The length variable goes in as
// the buffer's capacity and comes back as the bytes written.
std::vector<uint8_t> OldForm(const std::string& password) {
    unsigned char out[256];
    int length = sizeof(out);
    EXPECT_EQ(EncryptStoredSecret(reinterpret_cast<const unsigned char*>(password.data()),
                                  int(password.size()), out, &length),
              1);
    // The old form is 16 bytes longer than its password, whatever the length: 1 byte gives 17, and
    // 240 give 256, which just fills the buffer.
    EXPECT_EQ(length, int(password.size()) + 16);
    return std::vector<uint8_t>(out, out + length);
}

TEST(StoredSecret, NewValuesAreProtectedAndNotInTheClear) {
    const std::string password = "Secret1234pass";
    std::vector<uint8_t> stored;
    ASSERT_TRUE(ProtectAccountPassword(password, &stored));
    EXPECT_EQ(std::search(stored.begin(), stored.end(), password.begin(), password.end()),
              stored.end());
    std::string back;
    // Starts as the opposite of the expected answer, so the check below proves that the call wrote
    // it.
    bool old_form = true;
    ASSERT_TRUE(RevealAccountPassword(stored, &back, &old_form));
    EXPECT_EQ(back, password);
    EXPECT_FALSE(old_form);
}

TEST(StoredSecret, OldAesValuesAreStillRead) {
    // The lengths sit on both sides of the 16-byte AES block (15 and 16), and 240 is the longest
    // that OldForm has room for.
    for (const std::string& password : std::vector<std::string>{
             "a", "fifteen chars!!", "sixteen chars!!!", "pässwörd", std::string(240, 'p')}) {
        SCOPED_TRACE(password.size());
        std::string back;
        bool old_form = false;
        ASSERT_TRUE(RevealAccountPassword(OldForm(password), &back, &old_form));
        EXPECT_EQ(back, password);
        EXPECT_TRUE(old_form);
    }
}

TEST(StoredSecret, OldFormUsesTheStoredSecretKeySetting) {
    std::vector<uint8_t> stored = OldForm("hello");
    unsigned char out[64];
    int length = sizeof(out);
    // Decrypts directly instead of through RevealAccountPassword, which ties the old form to this
    // very key setting.
    ASSERT_EQ(
        AesDecrypt(stored.data(), int(stored.size()),
                   reinterpret_cast<const unsigned char*>(cvr::kStoredSecretKey), 16, out, &length),
        1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(length)), "hello");
}

TEST(StoredSecret, BytesInNeitherFormAreRefused) {
    std::string back = "left over";
    bool old_form = true;
    EXPECT_FALSE(RevealAccountPassword({}, &back, &old_form));
    EXPECT_TRUE(back.empty());
    // Sixteen bytes are only the overhead of the old form, with nothing left for a password.
    EXPECT_FALSE(RevealAccountPassword(std::vector<uint8_t>(16, 1), &back, &old_form));
    EXPECT_FALSE(RevealAccountPassword(std::vector<uint8_t>(400, 1), &back, &old_form));
    // A protected value that does not open (another user, damage) is not read as the old form.
    std::vector<uint8_t> stored;
    ASSERT_TRUE(ProtectAccountPassword("Secret1234", &stored));
    // XOR with a non-zero value changes the byte whatever it was.
    stored.back() ^= 0x55;
    EXPECT_FALSE(RevealAccountPassword(stored, &back, &old_form));
    EXPECT_FALSE(old_form);
}

}  // namespace
