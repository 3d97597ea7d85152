// Base64 and PEM armour: fixed cases, the decoder against a plain
// one-character-at-a-time model, and interop with OpenSSL both ways.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <tuple>

#include "test_support.h"

namespace {

using rytest::Bytes;
using rytest::ExactBlock;
using rytest::str;
using Result = std::optional<Bytes>;  // nullopt: refused
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";

char *chars(uint8_t *p) { return reinterpret_cast<char *>(p); }

int valueOf(char c) {  // 0..63, 64 for '=', -1 for a skipped byte
  return c == '=' ? 64 : kAlphabet.find(c) == std::string::npos ? -1 : int(kAlphabet.find(c));
}

// The decoding rules one character at a time. Strict (base64_decode): a group begun with
// four characters left must complete; lenient (PEM body): a last incomplete group is dropped.
Result model(const std::string &t, bool strict) {
  Bytes out;
  for (size_t p = 0, pads = 0; pads == 0 && (!strict || p + 4 <= t.size());) {
    int s[4], have = 0;
    for (; have < 4 && p < t.size(); ++p) {
      if (const int v = valueOf(t[p]); v >= 0) {
        pads += v == 64;
        s[have++] = v & 63;  // a '=' counts as 0
      }
    }
    if (have < 4) {
      return strict ? std::nullopt : Result(out);
    }
    const uint32_t w = uint32_t(s[0] << 18 | s[1] << 12 | s[2] << 6 | s[3]);
    for (size_t k = 0; k < 3 - std::min<size_t>(pads, 3); ++k) {
      out.push_back(uint8_t(w >> (16 - 8 * k)));
    }
  }
  return out;
}

std::string encode(const Bytes &in) {  // into an exact-size block
  ExactBlock src(in), out(Bytes((in.size() + 2) / 3 * 4 + 1, 0xAA));
  EXPECT_EQ(base64_encode(src.data(), uint32_t(in.size()), chars(out.data())), 0u);
  EXPECT_EQ(out.data()[out.size() - 1], 0) << "terminator";
  return std::string(chars(out.data()), out.size() - 1);
}

// base64_decode of a zero-terminated copy, or PEM2DER_data_format of an
// unterminated one, into 3 bytes per four alphabet characters.
Result decode(const std::string &text, bool pem = false) {
  const size_t quads = std::ranges::count_if(text, [](char c) { return valueOf(c) >= 0; }) / 4;
  ExactBlock in(str(pem ? text : text + '\0')), out(Bytes(quads * 3));
  const char *t = chars(in.data());
  uint32_t n = 0xDEADBEEF;
  if ((pem ? PEM2DER_data_format(t, uint32_t(text.size()), out.data(), &n)
           : base64_decode(t, out.data(), &n)) != 0) {
    EXPECT_EQ(n, 0xDEADBEEF) << "count written on failure";
    return std::nullopt;
  }
  return Bytes(out.data(), out.data() + std::min<size_t>(n, out.size()));
}
Result unarmour(const std::string &pem) { return decode(pem, true); }

// Armours, framed by kBegin and kEnd or not, into a block of exactly the documented size.
std::string armour(const Bytes &der, bool framed = true) {
  const std::string header = framed ? kBegin : "", footer = framed ? kEnd : "";
  const size_t b = (der.size() + 2) / 3 * 4;
  const size_t size =
      (framed ? header.size() + footer.size() + 4 : 0) + b + 2 * ((b + 63) / 64) + 1;
  ExactBlock in(der), out{Bytes(size)};
  uint32_t n = 0;
  EXPECT_EQ(DER2PEM_data_format(in.data(), uint32_t(der.size()), chars(out.data()), &n,
                                header.c_str(), footer.c_str()),
            0u);
  EXPECT_EQ(n + 1, der.empty() ? 1 : size);
  return std::string(chars(out.data()), n);
}

// Name, op (e encode, d decode, u unarmour, a/b armour framed/bare and unarmour back), text,
// bytes in hex (nullopt: refused).
const std::string kA64(64, 'A'), kB = kBegin + "\r\n", kE = kEnd + "\r\n";
const std::tuple<const char *, char, std::string, std::optional<std::string>> kTextCases[] = {
    {"encode no bytes", 'e', "", ""},
    {"encode one byte", 'e', "YQ==", "61"},
    {"encode two bytes", 'e', "YWI=", "6162"},
    {"encode \"abc\"", 'e', "YWJj", "616263"},
    {"fewer than 4 characters give 0 bytes", 'd', "YWJ", ""},
    {"line breaks are skipped", 'd', "YW\r\nJj\r\nYWJj", "616263616263"},
    {"two characters left over are ignored", 'd', "YWJjYW", "616263"},
    {"a group begun with 4 left must complete", 'd', "YWJjYW  ", std::nullopt},
    {"a padded group ends the text", 'd', "YQ==YWJj", "61"},
    {"'=' before an alphabet character counts as 0", 'd', "YW=j", "6160"},
    {"48 bytes fill one line", 'a', kB + kA64 + "\r\n" + kE, std::string(96, '0')},
    {"49 bytes add a line of 4", 'a', kB + kA64 + "\r\nAA==\r\n" + kE, std::string(98, '0')},
    {"empty header and footer: bare lines", 'b', kA64 + "\r\nAA==\r\n", std::string(98, '0')},
    {"text before the first '-' and any label is ignored", 'u',
     "Subject: x\r\n-----BEGIN ANY LABEL-----\r\nYWJj\r\n-----END-----\r\n", "616263"},
    {"header without footer", 'u', kB + "YWJj\r\n", std::nullopt},
    {"header line not closed", 'u', "-----BEGIN X", std::nullopt},
    {"header line broken before its closing dashes", 'u', "-----BEGIN X\r\nYWJj\r\n" + kE,
     std::nullopt},
    {"a label with '-' is read whole", 'u', "-----BEGIN X-Y-----\r\nYWJj\r\n-----END X-Y-----\r\n",
     "616263"},
    {"closing run longer than five dashes leaves an empty body", 'u',
     "-----BEGIN X------\r\nYWJj\r\n" + kE, ""},
    {"Proc-Type and DEK-Info fields are refused", 'u',
     "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\n"
     "DEK-Info: AES-128-CBC,00\r\n\r\nYWJj\r\n-----END RSA PRIVATE KEY-----\r\n",
     std::nullopt},
    {"a field after blank lines and a dashed label is refused", 'u',
     "-----BEGIN X-Y-----\n \n\nContent-Domain: RFC822\n\nYWJj\n-----END X-Y-----\n", std::nullopt},
    {"a ':' after the first body line is noise", 'u', kB + "YWJj\r\nYW:Jj\r\n" + kE,
     "616263616263"},
};

TEST(Text, FixedCases) {
  for (const auto &[name, op, text, hex] : kTextCases) {
    SCOPED_TRACE(name);
    const Result want = hex ? Result(rytest::hex(*hex)) : std::nullopt;
    if (op == 'e') {
      EXPECT_EQ(encode(*want), text);
    } else {
      EXPECT_EQ(decode(text, op != 'd'), want);
    }
    if (op == 'a' || op == 'b') {
      EXPECT_EQ(armour(*want, op == 'a'), text);
    }
  }
}

// Random bytes round-trip and match libcrypto's encoder; noisy texts (noise at every offset of
// the 32-, 16- and 4-character fast paths) decode as the model says, strictly and as PEM body.
TEST(Text, RandomInputs) {
  const std::string noise = "\r\n \t=:.\x80\xff";
  std::mt19937 rng(99);
  for (int round = 0; round < 4000; ++round) {
    Bytes data(round <= 200 ? size_t(round) : rng() % 1001);
    std::ranges::generate(data, [&] { return uint8_t(rng()); });
    SCOPED_TRACE(rytest::toHex(data));
    const std::string text = encode(data);
    std::vector<unsigned char> peer(text.size() + 1);
    EVP_EncodeBlock(peer.data(), data.data(), int(data.size()));
    ASSERT_STREQ(text.c_str(), chars(peer.data()));
    ASSERT_EQ(decode(text), data);
    ASSERT_EQ(unarmour(armour(data)), data);
    ASSERT_EQ(unarmour(armour(data, false)), data);

    const unsigned rate = rng() % 4 == 0 ? 0 : 1 + rng() % 40;  // percent
    std::string noisy(rng() % 300, 'A');
    for (auto &c : noisy) {
      c = rng() % 100 < rate ? noise[rng() % noise.size()] : kAlphabet[rng() % 64];
    }
    SCOPED_TRACE(rytest::toHex(str(noisy)));
    ASSERT_EQ(decode(noisy), model(noisy, true));
    std::string body = noisy;  // a ':' on its first line would make it a header field
    std::ranges::replace(body, ':', '.');
    ASSERT_EQ(unarmour(kBegin + "\n" + body + "\n" + kEnd), model(body, false));
  }
}

TEST(Text, EmptyInputsAndRefusals) {
  const uint8_t in[3] = {1, 2, 3};
  char text[8] = "xyz";
  uint8_t out[8];
  uint32_t n = 7, m = 7;
  EXPECT_EQ(DER2PEM_data_format(nullptr, 0, text, &n, "-", "-"), 0u);
  EXPECT_STREQ(text, "xyz") << "no bytes: pem untouched";
  EXPECT_EQ(PEM2DER_data_format(nullptr, 0, nullptr, &m), 0u);
  EXPECT_EQ(n + m, 0u) << "zero lengths";
  n = 7;
  const std::pair<const char *, uint32_t> refused[] = {
      {"encode, NULL out", base64_encode(in, 3, nullptr)},
      {"encode, NULL in", base64_encode(nullptr, 3, text)},
      {"decode, NULL in", base64_decode(nullptr, out, &n)},
      {"decode, NULL out", base64_decode("YWJj", nullptr, &n)},
      {"decode, NULL count", base64_decode("YWJj", out, nullptr)},
      {"armour, NULL der", DER2PEM_data_format(nullptr, 3, text, &n, "", "")},
      {"armour, NULL pem", DER2PEM_data_format(in, 3, nullptr, &n, "", "")},
      {"armour, NULL length", DER2PEM_data_format(in, 3, text, nullptr, "", "")},
      {"armour, NULL header", DER2PEM_data_format(in, 3, text, &n, nullptr, "")},
      {"armour, NULL footer", DER2PEM_data_format(in, 3, text, &n, "", nullptr)},
      // 65075262 lines of 64 characters and CR LF fill 2^32 - 4 characters.
      {"armour, text of 2^32 + 2", DER2PEM_data_format(in, 65075262u * 48 + 1, text, &n, "", "")},
      {"armour, 2^32 - 1 bytes", DER2PEM_data_format(in, UINT32_MAX, text, &n, "-", "-")},
      {"unarmour, NULL pem", PEM2DER_data_format(nullptr, 4, out, &n)},
      {"unarmour, NULL der", PEM2DER_data_format("YWJj", 4, nullptr, &n)},
      {"unarmour, NULL length", PEM2DER_data_format("YWJj", 4, out, nullptr)},
  };
  for (const auto &[name, rc] : refused) {
    EXPECT_EQ(rc, RYCERT_TEXT_FAILED) << name;
  }
  EXPECT_EQ(n, 7u) << "length written on failure";
}

std::string readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

Result peerRead(const std::string &pem) {  // libcrypto's reading of the first object
  BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  char *name = nullptr, *header = nullptr;
  unsigned char *data = nullptr;
  long len = 0;
  const Result der = PEM_read_bio(bio, &name, &header, &data, &len) == 1
                         ? Result(Bytes(data, data + len))
                         : std::nullopt;
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return der;
}

// An encrypted key from `openssl genrsa -traditional -aes128` is refused: its
// body is the ciphertext, which the Proc-Type and DEK-Info fields describe.
// Without those lines we read libcrypto's bytes. A label with '-' written by
// libcrypto is read whole.
TEST(TextInterop, HeaderFieldsAndDashedLabels) {
  const std::string key = readFile(RYTEST_DATA "/pem/rsa1024-aes128-encrypted.pem");
  ASSERT_NE(key.find("\nDEK-Info: AES-128-CBC,"), std::string::npos);
  const Result cipher = peerRead(key);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(unarmour(key), std::nullopt);
  const size_t fields = key.find('\n') + 1, body = key.find("\n\n") + 2;
  EXPECT_EQ(unarmour(key.substr(0, fields) + key.substr(body)), cipher);

  const Bytes data = rytest::hex("3003020105");
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_GT(PEM_write_bio(bio, "X509-CRL-LIKE-LABEL", "", data.data(), long(data.size())), 0);
  char *p = nullptr;
  const long n = BIO_get_mem_data(bio, &p);
  const std::string pem(p, size_t(n));
  BIO_free(bio);
  EXPECT_EQ(unarmour(pem), data);
}

// Our armour of every DER file is read by libcrypto; our reading of every
// PEM file that libcrypto reads gives libcrypto's bytes.
TEST(TextInterop, CorpusAgreesWithOpenssl) {
  std::ifstream manifest(std::string(RYTEST_DATA) + "/MANIFEST.tsv");
  int der = 0, pem = 0;
  std::string cert;  // a certificate the openssl command accepts
  for (std::string line; std::getline(manifest, line);) {
    const std::string path = RYTEST_DATA "/" + line.substr(0, line.find('\t'));
    SCOPED_TRACE(path);
    if (path.ends_with(".der")) {
      const Bytes file = str(readFile(path));
      EXPECT_EQ(peerRead(armour(file)), file);
      der++;
      cert = cert.empty() && line.ends_with("\tx509\tyes") ? path : cert;
    } else if (const Result theirs = path.ends_with(".pem") ? peerRead(readFile(path)) : Result()) {
      EXPECT_EQ(unarmour(readFile(path)), theirs);
      pem++;
    }
  }
  EXPECT_GE(der, 60);
  EXPECT_GE(pem, 130);

  // The openssl command reads our PEM of a certificate and writes its own,
  // which reads back to the same DER.
  ASSERT_FALSE(cert.empty());
  const Bytes certDer = str(readFile(cert));
  const std::string ours = testing::TempDir() + "rycert_ours.pem";
  const std::string theirs = testing::TempDir() + "rycert_theirs.pem";
  std::ofstream(ours, std::ios::binary) << armour(certDer);
  ASSERT_EQ(std::system(("openssl x509 -in " + ours + " -out " + theirs).c_str()), 0);
  EXPECT_EQ(unarmour(readFile(theirs)), certDer);
}

}  // namespace
