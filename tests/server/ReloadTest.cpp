// corvale-server reloading its certificate on SIGHUP: new connections get the new one, an
// open connection goes on with the old, and a pair that cannot serve is refused with a line in
// the log while the one in use goes on.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/Wait.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// The DER bytes of the first certificate in `pem`.
std::string DerOf(const std::string& pem) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    std::string der;
    if (certificate) {
        unsigned char* bytes = nullptr;
        const int size = i2d_X509(certificate, &bytes);
        if (size > 0) {
            der.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        }
        OPENSSL_free(bytes);
        X509_free(certificate);
    }
    return der;
}

// A TLS connection of the test's own that looks at the certificate it is served (no check of
// its trust: only which one it is matters here).
class TlsClient {
public:
    explicit TlsClient(std::uint16_t port)
        : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{static_cast<time_t>(Scaled(10s).count() / 1000), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        ssl_ = SSL_new(context_.get());
        SSL_set_fd(ssl_, fd_);
        connected_ = SSL_connect(ssl_) == 1;
    }
    ~TlsClient() {
        SSL_free(ssl_);
        ::close(fd_);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // The DER bytes of the certificate served; empty without a handshake.
    std::string Served() const {
        X509* peer = connected_ ? SSL_get1_peer_certificate(ssl_) : nullptr;
        std::string der;
        if (peer) {
            unsigned char* bytes = nullptr;
            const int size = i2d_X509(peer, &bytes);
            der.assign(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(std::max(size, 0)));
            OPENSSL_free(bytes);
            X509_free(peer);
        }
        return der;
    }
    bool Send(const std::string& bytes) {
        return connected_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                                 static_cast<int>(bytes.size());
    }
    // Everything until the server closes.
    std::string ReadAll() {
        std::string all;
        char buffer[4096];
        int got = 0;
        while (connected_ && (got = SSL_read(ssl_, buffer, sizeof buffer)) > 0) {
            all.append(buffer, static_cast<std::size_t>(got));
        }
        return all;
    }

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
};

// The service started on one HTTPS address with the pair in `served.crt` and `served.key`,
// its standard output and error in a log file.
class Reloading : public ::testing::Test {
protected:
    void StartWith(const PemPair& pair) {
        files_ = WritePemFiles(folder_.Path().string(), "served", pair);
        serve_ = std::make_unique<ChildProcess>(
            CORVALE_SERVER_PROGRAM,
            std::vector<std::string>{"--db", folder_ / "reload.db", "--listen", "127.0.0.1:0",
                                     "--tls-cert", files_.certificate, "--tls-key", files_.key,
                                     "serve"},
            ChildSetup{.OutputFile = folder_ / "log"});
        const std::regex banner("corvale-server listening on 127\\.0\\.0\\.1:(\\d+) \\(HTTPS\\)");
        ASSERT_TRUE(WaitUntil([&] {
            std::smatch found;
            const std::string log = Log();
            if (!std::regex_search(log, found, banner)) {
                return false;
            }
            port_ = static_cast<std::uint16_t>(std::stoi(found[1]));
            return true;
        })) << Log();
    }
    void TearDown() override {
        if (serve_) {
            serve_->Signal(SIGTERM);
            EXPECT_EQ(serve_->WaitForExit(), 0);
        }
    }

    std::string Log() { return ReadFile(folder_ / "log").value_or(std::string()); }
    std::size_t LinesWith(const std::string& text) {
        const std::string log = Log();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    std::string ServedNow() { return TlsClient(port_).Served(); }

    TempFolder folder_;
    TestAuthority authority_;
    PemFiles files_;
    std::unique_ptr<ChildProcess> serve_;
    std::uint16_t port_ = 0;
};

TEST_F(Reloading, NewConnectionsGetTheNewCertificateWhileAnOpenOneGoesOn) {
    const PemPair first = authority_.Issue();
    const PemPair second = authority_.Issue();
    ASSERT_NO_FATAL_FAILURE(StartWith(first));
    ASSERT_EQ(ServedNow(), DerOf(first.certificate));

    TlsClient open(port_);
    ASSERT_TRUE(open.Send("GET /healthz HTTP/1.0\r\n")); // the rest of the head comes later
    WriteFile(files_.certificate, second.certificate);
    WriteFile(files_.key, second.key);
    serve_->Signal(SIGHUP);
    EXPECT_TRUE(WaitUntil([&] { return LinesWith("certificate reloaded") == 1; })) << Log();
    EXPECT_EQ(ServedNow(), DerOf(second.certificate));

    EXPECT_EQ(open.Served(), DerOf(first.certificate));
    ASSERT_TRUE(open.Send("\r\n"));
    const std::string reply = open.ReadAll();
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nok\n"), std::string::npos) << reply;
}

TEST_F(Reloading, APairThatCannotServeIsRefusedAndTheOneInUseGoesOn) {
    const PemPair first = authority_.Issue();
    const PemPair other = authority_.Issue();
    ASSERT_NO_FATAL_FAILURE(StartWith(first));

    struct Broken {
        const char* name;
        std::string certificate;
        std::optional<std::string> key; // none: the key file is gone
        const char* why;
    };
    const Broken cases[] = {
        {"another certificate's key", other.certificate, first.key, "does not belong"},
        {"no certificate at all", "not a certificate\n", first.key, "no usable certificate"},
        {"a key that is no key", first.certificate, "-----BEGIN PRIVATE KEY-----\nAAAA\n",
         "no usable private key"},
        {"the key file gone", other.certificate, std::nullopt, "cannot read"},
    };
    std::size_t refused = 0;
    for (const Broken& broken : cases) {
        SCOPED_TRACE(broken.name);
        WriteFile(files_.certificate, broken.certificate);
        if (broken.key) {
            WriteFile(files_.key, *broken.key);
        } else {
            ::unlink(files_.key.c_str());
        }
        serve_->Signal(SIGHUP);
        ++refused;
        EXPECT_TRUE(WaitUntil([&] { return LinesWith("certificate not reloaded") == refused; }))
            << Log();
        EXPECT_NE(Log().rfind(broken.why), std::string::npos) << Log();
        EXPECT_EQ(ServedNow(), DerOf(first.certificate));
    }
    EXPECT_EQ(LinesWith("certificate reloaded"), 0u);
}

// Without a certificate there is nothing to reload: a line says so and serving goes on.
TEST(ReloadWithoutCertificate, SaysSoAndServesOn) {
    TempFolder folder;
    ChildProcess serve(CORVALE_SERVER_PROGRAM,
                       {"--db", folder / "plain.db", "--listen", "127.0.0.1:0", "serve"},
                       {.OutputFile = folder / "log"});
    const auto log = [&] { return ReadFile(folder / "log").value_or(std::string()); };
    ASSERT_TRUE(WaitUntil([&] { return log().find("listening on") != std::string::npos; }));
    serve.Signal(SIGHUP);
    EXPECT_TRUE(WaitUntil([&] {
        return log().find("no certificate to reload") != std::string::npos;
    })) << log();
    EXPECT_TRUE(serve.Running());
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.WaitForExit(), 0);
}

} // namespace
} // namespace testing_support
