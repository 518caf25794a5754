// Times the signer extraction (ParseSignInfo) against OpenSSL decoding the same
// blob (d2i_PKCS7, the first SignerInfo's certificate, its subject commonName),
// many rounds per blob. Arguments: fixture files; without any, the signed
// fixtures of the build tree. Prints both times per extraction and the ratio.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signature/CertificateTable.h"
#include "signature/PeHeaders.h"
#include "signature/SignInfo.h"

namespace {

// The blob of the first certificate table entry, as the extraction walks it.
bool LoadBlob(const std::string& path, std::vector<uint8_t>& blob)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that fails to open just gives no bytes.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryFileSource source(ByteCursor(bytes.data(), bytes.size()));
    std::vector<uint8_t> table;
    if (!ReadCertificateTableFrom(source, table) || table.size() <= 8) {
        return false;
    }
    ByteCursor cursor(table.data(), table.size());
    uint32_t length = 0;
    cursor.ReadU32LE(&length);
    cursor.Skip(4);
    ByteCursor range;
    // The length includes the 8 header bytes, so it is checked before the unsigned subtraction
    // could wrap. A length of 1000 in a 508-byte table asks for 992 bytes and is cut to the 500
    // that remain.
    if (length <= 8 || !cursor.ReadCursor(std::min<size_t>(length - 8, cursor.Remaining()), &range)) {
        return false;
    }
    blob.resize(range.Remaining());
    return blob.empty() || range.ReadBytes(blob.data(), blob.size());
}

std::string OpenSslSigner(const std::vector<uint8_t>& blob)
{
    std::string name;
    // d2i_PKCS7 advances the pointer it is given, so it gets a copy.
    const unsigned char* p = blob.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size()));
    if (p7 == nullptr) {
        return name;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    // d is a union, so d.sign may be read only once the type is known to be signed.
    if (PKCS7_type_is_signed(p7) && signers != nullptr && sk_PKCS7_SIGNER_INFO_num(signers) > 0) {
        PKCS7_ISSUER_AND_SERIAL* ias = sk_PKCS7_SIGNER_INFO_value(signers, 0)->issuer_and_serial;
        // The result points into the certificate stack of p7 and carries no reference of its own;
        // PKCS7_free below releases it with the rest.
        X509* cert = X509_find_by_issuer_and_serial(p7->d.sign->cert, ias->issuer, ias->serial);
        if (cert != nullptr) {
            X509_NAME* subject = X509_get_subject_name(cert);
            // Starting at -1 includes entry 0 in the search, so the first commonName wins; a
            // negative result means there is none and the name stays empty.
            const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
            if (at >= 0) {
                unsigned char* utf8 = nullptr;
                // Converts whatever string type the certificate uses, such as BMPString, into a
                // newly allocated UTF-8 buffer; a negative length means failure and leaves nothing
                // to free.
                const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
                if (n >= 0) {
                    name.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
                    OPENSSL_free(utf8);
                }
            }
        }
    }
    PKCS7_free(p7);
    return name;
}

template <typename F>
double NanosecondsPerRound(int rounds, F&& body)
{
    // The clock is read once around the whole loop, so its own cost is spread over the rounds:
    // 2000000 ns for 20000 rounds gives 100 ns.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        body();
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        files.push_back(argv[i]);
    }
    if (files.empty()) {
        for (const char* name : {"signed32.exe", "signed64.exe", "cn_before_ou.exe", "bmp_name.exe", "crafted32.exe",
                                 "no_signer_info.exe", "signer_not_found.exe"}) {
            files.push_back(std::string(TARN_SIGNER_FIXTURE_DIR) + "/" + name);
        }
    }
    // OpenSSL takes far longer per blob; it gets fewer rounds.
    const int rounds = 20000;
    // Each time is divided by its own round count, so the two stay comparable.
    const int opensslRounds = 1000;
    std::printf("%-24s %7s %12s %12s %7s  %s\n", "blob", "bytes", "ours ns", "openssl ns", "ratio", "names");
    double oursTotal = 0;
    double theirsTotal = 0;
    int failures = 0;
    for (const std::string& file : files) {
        std::vector<uint8_t> blob;
        if (!LoadBlob(file, blob)) {
            std::printf("%s: no certificate table entry\n", file.c_str());
            // The remaining files still run; this one stays out of the totals and turns the exit
            // status to 1.
            ++failures;
            continue;
        }
        std::string ours;
        std::string theirs;
        // Volatile writes make each result count as used, so the compiler cannot drop the timed
        // work.
        volatile size_t sink = 0;
        const double oursNs = NanosecondsPerRound(rounds, [&] {
            ours.clear();
            ParseSignInfo(blob.data(), static_cast<uint32_t>(blob.size()), ours);
            sink = sink + ours.size();
        });
        const double theirsNs = NanosecondsPerRound(opensslRounds, [&] {
            theirs = OpenSslSigner(blob);
            sink = sink + theirs.size();
        });
        oursTotal += oursNs;
        theirsTotal += theirsNs;
        // Without a slash, find_last_of returns npos, and adding 1 wraps to 0, which keeps the
        // whole name.
        const std::string base = file.substr(file.find_last_of('/') + 1);
        std::printf("%-24s %7zu %12.0f %12.0f %6.1fx  ours \"%s\", openssl \"%s\"\n", base.c_str(), blob.size(),
                    oursNs, theirsNs, theirsNs / oursNs, ours.c_str(), theirs.c_str());
    }
    // Stays zero when no blob could be loaded, which would leave nothing to divide by.
    if (oursTotal > 0) {
        // A ratio of sums, so slower blobs weigh more: 100 and 400 ns against 1000 and 2000 ns
        // give 6.0x, not the 7.5x mean of the single ratios.
        std::printf("%-24s %7s %12.0f %12.0f %6.1fx  (%d and %d rounds per blob)\n", "all", "", oursTotal, theirsTotal,
                    theirsTotal / oursTotal, rounds, opensslRounds);
    }
    return failures == 0 ? 0 : 1;
}
