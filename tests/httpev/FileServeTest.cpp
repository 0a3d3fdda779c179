#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "ServingLoop.h"
#include "TestSupport.h"

namespace httpev {
namespace {

using httptest::Client;
using httptest::ServingLoop;

/// System calls that fail with error on a thread.
struct FailingCalls {
    std::vector<long> calls;
    int error = 0;
};

/// Makes the calling thread's calls in failing fail from now on (a filter of this
/// thread alone). False when the system allows no such filter.
bool failOnThisThread(const FailingCalls& failing) {
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long call : failing.calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (failing.error & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

/// True when a thread may make its system calls fail.
bool callsCanFail() {
    bool can = false;
    std::thread([&can] { can = failOnThisThread({}); }).join();
    return can;
}

/// True when the kernel opens a path below a folder in one call (openat2).
bool kernelOpensBelowAFolder() {
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how));
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

bool isLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

/// Swaps what two paths name, in one step.
bool exchange(const std::string& one, const std::string& other) {
    return renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
}

class FileServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(outside.valid() && folder.valid());
        root = folder.path() + "/root";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/sub dir").c_str(), 0755);
        mkdir((root + "/empty").c_str(), 0755);
        folder.write("root/index.html", "<h1>home</h1>");
        folder.write("root/sub dir/a b.txt", "spaced");
        folder.write("root/data.bin", content);
        folder.write("secret.txt", "do not serve");
        outside.write("passwd", "outside");
        ASSERT_EQ(mkfifo(pipe().c_str(), 0644), 0);
        restart();
    }

    void TearDown() override {
        // A service stuck opening the named pipe is let go, so that the test ends.
        const int writer = open(pipe().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
    }

    std::string pipe() const { return folder.file("root/pipe"); }

    /// Asks for files, folders and what is missing, none reached through a link.
    void expectFileAnswers() {
        Client client(loop->port());
        const struct {
            const char* target;
            int status;
            const char* body;
            const char* type;
        } cases[] = {
            {"/", 200, "<h1>home</h1>", "text/html"},
            {"/index.html", 200, "<h1>home</h1>", "text/html"},
            {"/sub%20dir/a%20b.txt", 200, "spaced", "text/plain"},
            {"/./sub%20dir//a%20b.txt", 200, "spaced", "text/plain"},
            {"/sub%20dir", 301, "", ""},
            {"/missing.txt", 404, "", ""},
            {"/pipe", 404, "", ""},  // opened without waiting for a writer
            {"/empty/", 403, "", ""},
        };
        for (const auto& c : cases) {
            const httptest::Response r = client.request("GET", c.target);
            EXPECT_EQ(r.status, c.status) << c.target;
            EXPECT_EQ(r.body, c.body) << c.target;
            if (*c.type != '\0') {
                EXPECT_EQ(r.header("content-type"), c.type) << c.target;
            }
        }
        const httptest::Response big = client.request("GET", "/data.bin");
        EXPECT_EQ(big.body, content);
        EXPECT_EQ(big.header("content-type"), "application/octet-stream");
    }

    /// Puts links into root that lead out of it or stay inside, and a link to root.
    void makeLinks() {
        mkdir((root + "/linked index").c_str(), 0755);
        mkdir((root + "/inner index").c_str(), 0755);
        const struct {
            const char* link;
            std::string target;
        } links[] = {
            {"/passwd", outside.file("passwd")},  // a file elsewhere
            {"/up.txt", "../secret.txt"},         // a relative way out
            {"/elsewhere", outside.path()},       // a folder elsewhere
            {"/linked index/index.html", outside.file("passwd")},
            {"/inner.txt", "sub dir/a b.txt"},  // links that stay inside
            {"/inner dir", root + "/sub dir"},
            {"/absolute.txt", root + "/sub dir/a b.txt"},
            {"/out and in.txt", "../root/sub dir/a b.txt"},
            {"/inner index/index.html", root + "/index.html"},
        };
        for (const auto& l : links) {
            ASSERT_EQ(symlink(l.target.c_str(), (root + l.link).c_str()), 0) << l.link;
        }
        ASSERT_EQ(symlink(root.c_str(), linkedRoot().c_str()), 0);
    }

    std::string linkedRoot() const { return folder.file("linked root"); }

    /// Asks through the links of makeLinks, served from root and from the link to
    /// it (a served folder that is itself a link serves what lies inside its target).
    void expectLinkAnswers() {
        const std::string realRoot = root;
        for (const std::string& served : {realRoot, linkedRoot()}) {
            SCOPED_TRACE(served);
            root = served;
            restart();
            Client client(loop->port());
            const struct {
                const char* target;
                int status;
                const char* body;
            } cases[] = {
                {"/passwd", 404, ""},
                {"/up.txt", 404, ""},
                {"/elsewhere/passwd", 404, ""},
                {"/elsewhere", 404, ""},
                {"/linked%20index/", 403, ""},
                {"/inner.txt", 200, "spaced"},
                {"/inner%20dir/a%20b.txt", 200, "spaced"},
                {"/absolute.txt", 200, "spaced"},
                {"/out%20and%20in.txt", 200, "spaced"},
                {"/inner%20index/", 200, "<h1>home</h1>"},
            };
            for (const auto& c : cases) {
                const httptest::Response r = client.request("GET", c.target);
                EXPECT_EQ(r.status, c.status) << c.target;
                EXPECT_EQ(r.body, c.body) << c.target;
            }
        }
        root = realRoot;
        restart();
    }

    /// Serves root with the current password file, the failing calls failing on
    /// the service's thread, which runs afterRealPathCheck between a look-up's check
    /// of a real path and its open.
    void restart() {
        if (loop != nullptr) {
            loop->stop();
        }
        loop = std::make_unique<ServingLoop>(
            [this, root = root, passwordFile = passwordFile, failing = failing, filtered = false,
             afterCheck = afterRealPathCheck](Connection& c, const Event& e) mutable {
                if (!failing.calls.empty() && !filtered) {
                    filtered = true;
                    EXPECT_TRUE(failOnThisThread(failing));
                }
                if (e.type == EventType::kRequest) {
                    ServeOptions options;
                    options.documentRoot = root;
                    options.passwordFile = passwordFile;
                    options.auth = &auth;
                    setRealPathCheckedHook(afterCheck ? &afterCheck : nullptr);
                    serveHttp(c, *e.request, e.request->uri, options);
                    setRealPathCheckedHook(nullptr);
                }
            });
        loop->start();
    }

    testsupport::ScratchFolder outside;
    testsupport::ScratchFolder folder;
    std::string root;
    std::string passwordFile;
    FailingCalls failing;
    std::function<void()> afterRealPathCheck;
    DigestAuth auth{"HttpServer"};
    const std::string content = std::string(100000, 'd') + "END";
    std::unique_ptr<ServingLoop> loop;
};

TEST_F(FileServeTest, FilesFoldersAndMissingPathsGetTheirAnswers) { expectFileAnswers(); }

TEST_F(FileServeTest, AFolderNamedWithoutSlashIsRedirected) {
    Client client(loop->port());
    const httptest::Response r = client.request("GET", "/sub%20dir?x=1");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("location"), "/sub%20dir/?x=1");
}

TEST_F(FileServeTest, PathsThatWouldLeaveTheRootAreRefused) {
    Client client(loop->port());
    for (const char* target :
         {"/../secret.txt", "/sub%20dir/../../secret.txt", "/%2e%2e/secret.txt",
          "/%2E%2E%2Fsecret.txt", "/..%2f..%2fpasswd", "/sub%20dir/%2e%2e/%2e%2e/secret.txt",
          "/..%5csecret.txt", "/a%00b", "/bad%zz"}) {
        const httptest::Response r = client.request("GET", target);
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_EQ(r.body.find("do not serve"), std::string::npos) << target;
    }
}

TEST_F(FileServeTest, ALinkIsFollowedOnlyWhereItsRealPathStaysInsideTheRoot) {
    makeLinks();
    expectLinkAnswers();
}

TEST_F(FileServeTest, WithoutTheKernelsLookUpBelowTheRootTheRealPathGivesTheSameAnswers) {
    if (!callsCanFail()) {
        GTEST_SKIP() << "no thread here may make its system calls fail";
    }
    makeLinks();
    for (const int error : {ENOSYS, EPERM}) {  // an older kernel, a filter that forbids it
        SCOPED_TRACE(strerror(error));
        failing = {{SYS_openat2}, error};
        restart();
        expectFileAnswers();
        expectLinkAnswers();
    }
}

TEST_F(FileServeTest, AFolderSwappedForALinkOnceItsRealPathIsCheckedIsNotFollowed) {
    // Where the kernel cannot look up a path below a folder, the plain real path is
    // all there is: its open guards the last name alone and follows a folder swapped
    // so, which is why this is asked only where the kernel can.
    if (!kernelOpensBelowAFolder()) {
        GTEST_SKIP() << "the kernel here cannot open a path below a folder";
    }
    makeLinks();
    // Reached through an absolute link inside, which the kernel refuses, so that the
    // real path decides: a folder when it is checked, a link when it is opened.
    const std::string swapped = root + "/swapped";
    const std::string swappedIn = root + "/swapped in";
    ASSERT_EQ(mkdir(swapped.c_str(), 0755), 0);
    ASSERT_EQ(symlink(swapped.c_str(), (root + "/absolute swapped").c_str()), 0);
    afterRealPathCheck = [swapped, swappedIn] { exchange(swapped, swappedIn); };
    const struct {
        const char* name;    // of a file in swapped and where the link leads
        std::string target;  // of the link swapped in
    } cases[] = {
        {"passwd", outside.path()},  // an absolute link out
        {"secret.txt", ".."},        // a relative link out
        {"index.html", "."},         // a link that stays inside
    };
    const std::string realRoot = root;
    for (const std::string& served : {realRoot, linkedRoot()}) {
        root = served;
        restart();
        Client client(loop->port());
        for (const auto& c : cases) {
            SCOPED_TRACE(served + ": " + c.name);
            folder.write(std::string("root/swapped/") + c.name, "inside");
            ASSERT_EQ(symlink(c.target.c_str(), swappedIn.c_str()), 0);
            const httptest::Response r =
                client.request("GET", std::string("/absolute%20swapped/") + c.name);
            ASSERT_TRUE(isLink(swapped)) << "swapped between the check and the open";
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(r.body, "");
            ASSERT_TRUE(exchange(swapped, swappedIn));
            ASSERT_EQ(unlink(swappedIn.c_str()), 0);
        }
    }
}

TEST_F(FileServeTest, APathIsLookedUpWithoutReadingItsFoldersForLinks) {
    if (!callsCanFail()) {
        GTEST_SKIP() << "no thread here may make its system calls fail";
    }
    failing = {{SYS_readlink, SYS_readlinkat}, EPERM};
    restart();
    expectFileAnswers();
}

TEST_F(FileServeTest, AServedFolderReplacedOrRemovedIsAnsweredByWhatIsThereNow) {
    Client client(loop->port());
    EXPECT_EQ(client.request("GET", "/index.html").body, "<h1>home</h1>");
    ASSERT_EQ(rename(root.c_str(), folder.file("old root").c_str()), 0);
    EXPECT_EQ(client.request("GET", "/index.html").status, 404);
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    folder.write("root/index.html", "<h1>new</h1>");
    EXPECT_EQ(client.request("GET", "/index.html").body, "<h1>new</h1>");
}

TEST_F(FileServeTest, RangesConditionsAndHeadFollowTheFile) {
    Client client(loop->port());
    const httptest::Response whole = client.request("GET", "/data.bin");
    const std::string etag = whole.header("etag");
    const std::string modified = whole.header("last-modified");
    EXPECT_FALSE(etag.empty());
    EXPECT_NE(modified.find("GMT"), std::string::npos);
    const std::string size = std::to_string(content.size());
    const struct {
        std::string headers;
        int status;
        std::string body;
        std::string range;
    } cases[] = {
        {"Range: bytes=0-3\r\n", 206, "dddd", "bytes 0-3/" + size},
        {"Range: bytes=-3\r\n", 206, "END", "bytes 100000-100002/" + size},
        {"Range: bytes=100001-\r\n", 206, "ND", "bytes 100001-100002/" + size},
        {"Range: bytes=100000-999999\r\n", 206, "END", "bytes 100000-100002/" + size},
        {"Range: bytes=200000-\r\n", 416, "", "bytes */" + size},
        {"Range: bytes=0-1,5-6\r\n", 200, content, ""},
        {"If-None-Match: " + etag + "\r\n", 304, "", ""},
        {"If-None-Match: \"other\"\r\n", 200, content, ""},
        {"If-Modified-Since: " + modified + "\r\n", 304, "", ""},
        {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200, content, ""},
    };
    for (const auto& c : cases) {
        const httptest::Response r = client.request("GET", "/data.bin", c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers;
        EXPECT_EQ(r.body, c.body) << c.headers;
        EXPECT_EQ(r.header("content-range"), c.range) << c.headers;
    }
    const httptest::Response head = client.request("HEAD", "/data.bin");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), size);
    EXPECT_EQ(client.request("GET", "/index.html").body, "<h1>home</h1>")
        << "the connection is still in step after HEAD";
    EXPECT_EQ(client.request("POST", "/index.html").status, 405);
}

TEST_F(FileServeTest, APasswordFileGuardsTheFiles) {
    passwordFile =
        folder.write("user.htpasswd", "admin:HttpServer:" + httpev::md5Hex("admin:HttpServer:pw"));
    restart();
    Client client(loop->port());
    const httptest::Response challenge = client.request("GET", "/index.html");
    EXPECT_EQ(challenge.status, 401);
    const std::string header = challenge.header("www-authenticate");
    EXPECT_NE(header.find("Digest realm=\"HttpServer\""), std::string::npos);
    EXPECT_EQ(
        client
            .request("GET", "/index.html",
                     httptest::digestAuthorization(header, "admin", "pw", "GET", "/index.html"))
            .body,
        "<h1>home</h1>");
    EXPECT_EQ(
        client
            .request("GET", "/index.html",
                     httptest::digestAuthorization(header, "admin", "bad", "GET", "/index.html"))
            .status,
        401);
    passwordFile = folder.file("gone.htpasswd");  // set but unreadable: nobody gets in
    restart();
    Client again(loop->port());
    EXPECT_EQ(
        again
            .request("GET", "/index.html",
                     httptest::digestAuthorization(header, "admin", "pw", "GET", "/index.html"))
            .status,
        401);
}

}  // namespace
}  // namespace httpev
