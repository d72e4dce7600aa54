// Fetching and installing a 20 MB Annex package from a server on 127.0.0.1:
// ours is the engine's road (the download component polled as the engine
// polls it, the check of the arrived package, the install into a download
// area) beside `curl -s -o FILE URL` of the same bytes from the same server
// in the same run. The package is signed at start-up with a root and a
// signer the openssl tool makes in a scratch folder.
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zem/packages/package_install.h"
#include "zem/packages/package_signature.h"
#include "zem/packages/package_writer.h"

#include "bench_support.h"
#include "platform/download.h"

namespace {

namespace fs = std::filesystem;
// The fixture is built once, on first use: a root and a signer, a package signed by that signer,
// and a server thread that hands the package out. Both benchmarks borrow it and skip themselves
// when its ok flag is false. The server reads the fixture's own byte vector without a lock, so the
// package must not change once the server has started. After the benchmarks have run, main removes
// the scratch folder that holds the keys, the install area and curl's output.
constexpr size_t kPackageBytes = size_t{20} << 20;

std::vector<uint8_t> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string &path, const std::vector<uint8_t> &b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Serves the body to every request, as fast as the socket takes it, until
// the program ends.
class Server {
public:
    explicit Server(const std::vector<uint8_t> *body) : body_(body) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address leaves the port at 0, so the kernel picks a free one and getsockname reads
        // it back. If a step fails, port_ stays 0, no thread is started and Ready() is false.
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Server() {
        // The flag must be set before the join, or Run would not end. The socket is closed only
        // after the join, so the thread does not poll a closed descriptor.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }
    bool Ready() const { return port_ != 0; }

private:
    void Run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // The timeout brings an idle thread back to the stop_ test about every 50 ms.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = accept(listen_, nullptr, nullptr);
            if (c < 0) continue;
            char buffer[2048];
            std::string request;
            // The request may arrive in pieces, so reading goes on until the blank line that ends
            // the headers. The path is not looked at: any request gets the package.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_->size()) + "\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a client that hangs up into an error return; without it SIGPIPE
            // would end the whole benchmark process.
            if (send(c, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
                size_t at = 0;
                while (at < body_->size()) {
                    // A send may take only part of what is left, so the next one resumes at the
                    // offset reached.
                    ssize_t n = send(c, body_->data() + at, body_->size() - at, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    at += static_cast<size_t>(n);
                }
            }
            close(c);
        }
    }
    const std::vector<uint8_t> *body_;
    int listen_ = -1;
    int port_ = 0;
    // Atomic because the destructor's thread writes it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Fixture {
    std::string dir;
    std::vector<uint8_t> package;
    PackageTrust trust;
    Server *server = nullptr;
    // Set as the last step, so it stays false after each early return while the fixture is built.
    bool ok = false;
};

const Fixture &Data() {
    // A function-local static runs its initialiser once, even if that fails, so a failed build is
    // not tried again. The fixture and its server are not deleted, which keeps references valid
    // and the thread serving until the process exits.
    static Fixture *f = [] {
        auto *x = new Fixture;
        // The process id keeps simultaneous runs apart; a folder left by an earlier process with
        // the same id is cleared first.
        x->dir = (fs::temp_directory_path() / ("snv-download-bench-" + std::to_string(getpid()))).string();
        fs::remove_all(x->dir);
        fs::create_directories(x->dir);
        // With set -e the first openssl command that fails ends the script with a non-zero status.
        // The root signs itself, then signs the signer's request as a non-CA certificate. The
        // chain file holds both, signer first, and is wrapped as DER PKCS #7.
        const std::string script =
            "set -e; cd '" + x->dir +
            "'; q() { openssl \"$@\" >/dev/null 2>&1; }; "
            "printf '[req]\\ndistinguished_name=dn\\nstring_mask=default\\nprompt=no\\n[dn]\\n' > req.cnf; "
            "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=digitalSignature\\n' > leaf.ext; "
            "q req -x509 -config req.cnf -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj '/CN=Bench Root' "
            "-days 30 -sha1 -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign'; "
            "q req -new -config req.cnf -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj '/CN=Bench "
            "Signer'; "
            "q x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 5 -sha1 -days 30 -extfile leaf.ext "
            "-out signer.pem; "
            "q x509 -in root.pem -outform DER -out root.der; cat signer.pem root.pem > chain.pem; "
            "q crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7";
        if (std::system(script.c_str()) != 0) return x;
        PackageSource source;
        source.info = {"Bench", "Benchmarks", "A 20 MB package"};
        source.files.push_back({"bench.bin", "1.0", *NewPseudoRandomBytes(kPackageBytes), 0, 0});
        source.certificates = ReadAll(x->dir + "/chain.p7");
        // The length of an RSA signature is that of the key's modulus: 2048 bits / 8 = 256 bytes.
        // It changes with the signer's key size in the script.
        source.signatureSize = 256;
        uint32_t start = 0, end = 0;
        x->package = BuildPackage(source, &start, &end);
        std::vector<uint8_t> covered;
        // The signature is made over bytes taken from the finished package, then put back using
        // the same start and end, so nothing may rebuild the package in between.
        if (PackageSignedBytes(x->package, start, end, &covered) != 0) return x;
        WriteAll(x->dir + "/covered", covered);
        if (std::system(("openssl dgst -sha1 -sign '" + x->dir + "/signer.key' -out '" + x->dir + "/sig' '" + x->dir +
                         "/covered' >/dev/null 2>&1")
                            .c_str()) != 0 ||
            !PackageSetSignature(&x->package, start, end, ReadAll(x->dir + "/sig")))
            return x;
        x->trust.root = ReadAll(x->dir + "/root.der");
        // The same text as the CN in the signer's certificate request, so the two change together.
        x->trust.publisher = "Bench Signer";
        // The server keeps this pointer, so it is started only after the signature is in place.
        x->server = new Server(&x->package);
        x->ok = x->server->Ready();
        return x;
    }();
    return *f;
}

void BM_DownloadAndInstallOurs(benchmark::State &state) {
    const Fixture &f = Data();
    if (!f.ok) {
        state.SkipWithError("the package or its server could not be made");
        return;
    }
    const std::string area = f.dir + "/area";
    for (auto _ : state) {
        // Emptying the area is kept out of the timing, and each iteration installs into an empty
        // folder.
        state.PauseTiming();
        fs::remove_all(area);
        fs::create_directories(area);
        state.ResumeTiming();
        std::string why;
        KvlDownload *d = KvlDownloadStart(f.server->Url().c_str(), &why);
        // As the engine's waiting load does: a poll, then a wait for more data.
        int32_t r = d != nullptr ? KvlDownloadPoll(d) : kDownloadFailed;
        while (r == kDownloadRunning) {
            KvlDownloadWait(d, 50);
            r = KvlDownloadPoll(d);
        }
        PackageCheck check;
        PackageInstallResult result;
        // The chain stops at the first failure, and the install uses the check that OpenPackage
        // filled in. The download is closed only afterwards, since both calls take its stream.
        bool installed = r == kDownloadDone && OpenPackage(KvlDownloadStream(d), f.trust, &check) == 0 &&
                         check.silent &&
                         InstallPackageFiles(KvlDownloadStream(d), check, area, nullptr, nullptr, &result) == 0;
        KvlDownloadClose(d);
        if (!installed) {
            state.SkipWithError("the package was not installed");
            return;
        }
    }
    // Counts the whole package, signature included; the curl benchmark uses the same figure, so
    // the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.package.size()));
}

void BM_DownloadCurl(benchmark::State &state) {
    const Fixture &f = Data();
    if (!f.ok) {
        state.SkipWithError("the package or its server could not be made");
        return;
    }
    const std::string out = f.dir + "/curl.out";
    // Run through std::system, so each iteration also includes starting a shell and curl. The
    // output file is overwritten each time.
    const std::string command = "curl -s -o '" + out + "' '" + f.server->Url() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.package.size()));
}

BENCHMARK(BM_DownloadAndInstallOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first two strings repeat the registered benchmark names, so renaming a function means
// changing them here too.
const char *const kPairs[][4] = {
    {"BM_DownloadAndInstallOurs", "BM_DownloadCurl", "download, check and install of a 20 MB package", "curl -o"},
};

} // namespace

int main(int argc, char **argv) {
    int status = RunBenchmarksWithRatios(argc, argv, "package download", kPairs);
    const Fixture &f = Data();
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so cleanup does not alter
    // the returned status.
    fs::remove_all(f.dir, ignored);
    return status;
}
