// The held input against a program that writes into it while it is read:
// one write() that began before the file was opened and ends after it was
// read. The kernel sets the file's times when a write starts, so its size
// and times show nothing afterwards. The write is held half-way at will: its
// source buffer's pages from the second on are registered with userfaultfd
// and missing, so the write copies the first page and then waits until the
// test supplies the rest.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/platform.h"
#include "core/temp_folder.h"

namespace {

// A userfaultfd: from the system call, or else from /dev/userfaultfd. -1 with
// errno set when both are refused.
int open_userfaultfd() {
    const int fd = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (fd >= 0) return fd;
    const int error = errno;
    const int device = ::open("/dev/userfaultfd", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        errno = error;
        return -1;
    }
    const int from_device = ::ioctl(device, USERFAULTFD_IOC_NEW, O_CLOEXEC | O_NONBLOCK);
    ::close(device);
    if (from_device < 0) errno = error;
    return from_device;
}

// A write() of `bytes` at the start of a descriptor, on its own thread, that
// has written the first page and waits for the rest until finish().
class half_held_write {
public:
    ~half_held_write() {
        if (writer_.joinable()) (void)finish();
        if (buffer_ != MAP_FAILED) ::munmap(buffer_, size_);
        if (rest_ != MAP_FAILED) ::munmap(rest_, size_);
        if (uffd_ >= 0) ::close(uffd_);
        for (int fd : done_)
            if (fd >= 0) ::close(fd);
    }

    // Starts the write and returns once it waits for its second page: "" then,
    // else why it cannot be held here.
    std::string start(int fd, const std::string& bytes) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        if (bytes.size() < 2 * page || bytes.size() % page != 0) return "the bytes are not whole pages";
        size_ = bytes.size();
        uffd_ = open_userfaultfd();
        if (uffd_ < 0)
            return std::string("userfaultfd is refused (") + std::strerror(errno) +
                   "): vm.unprivileged_userfaultfd is 0 and the test lacks CAP_SYS_PTRACE and /dev/userfaultfd; "
                   "UFFD_USER_MODE_ONLY would not hold a write() in the kernel";
        struct uffdio_api api {};
        api.api = UFFD_API;
        if (::ioctl(uffd_, UFFDIO_API, &api) != 0) return std::string("UFFDIO_API: ") + std::strerror(errno);
        buffer_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        rest_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (buffer_ == MAP_FAILED || rest_ == MAP_FAILED) return "mmap failed";
        std::memcpy(buffer_, bytes.data(), page);
        std::memcpy(rest_, bytes.data() + page, size_ - page);
        page_ = page;
        struct uffdio_register missing {};
        missing.range.start = reinterpret_cast<uintptr_t>(buffer_) + page;
        missing.range.len = size_ - page;
        missing.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (::ioctl(uffd_, UFFDIO_REGISTER, &missing) != 0)
            return std::string("UFFDIO_REGISTER: ") + std::strerror(errno);
        if (::pipe2(done_, O_CLOEXEC) != 0) return "pipe2 failed";

        writer_ = std::thread([this, fd] {
            written_ = ::pwrite(fd, buffer_, size_, 0);
            (void)::write(done_[1], "d", 1);
        });
        // Either the write waits for its missing page, or it ended without
        // waiting, which the test cannot use.
        struct pollfd events[2] = {{uffd_, POLLIN, 0}, {done_[0], POLLIN, 0}};
        while (::poll(events, 2, -1) < 0 && errno == EINTR) {
        }
        struct uffd_msg message {};
        if (!(events[0].revents & POLLIN) || ::read(uffd_, &message, sizeof message) != sizeof message ||
            message.event != UFFD_EVENT_PAGEFAULT)
            return "the write did not wait for its missing page";
        return "";
    }

    // Supplies the missing pages; returns what the write returned.
    ssize_t finish() {
        struct uffdio_copy copy {};
        copy.dst = reinterpret_cast<uintptr_t>(buffer_) + page_;
        copy.src = reinterpret_cast<uintptr_t>(rest_);
        copy.len = size_ - page_;
        (void)::ioctl(uffd_, UFFDIO_COPY, &copy);
        writer_.join();
        return written_;
    }

private:
    int uffd_ = -1;
    void* buffer_ = MAP_FAILED;
    void* rest_ = MAP_FAILED;
    size_t size_ = 0, page_ = 0;
    int done_[2] = {-1, -1};
    std::thread writer_;
    ssize_t written_ = -1;
};

// The engine opens and reads the file while the write is half done, and
// replaces it after the write ended: the writer keeping its descriptor open
// meanwhile, or closing it first (so nothing but the bytes can tell), or the
// file read a second time. The replace is refused each time and the save is
// the file's content.
TEST(HeldInput, AWriteThatEndsAfterTheFileWasReadIsNeverReplaced) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const std::string original(3 * page, 'o');
    std::string save(3 * page, 's');
    for (size_t at = 0; at < save.size(); at += 97) save[at] = 'S';
    const struct {
        const char* name;
        bool writer_keeps_it_open;
        bool read_again;
    } cases[] = {
        {"the writer keeps the file open until after the replace", true, false},
        {"the writer closes the file before the replace", false, false},
        {"the file is read again before the replace", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        const std::string x = tmp / "x.png";
        write_file(x, original);
        const int writer = ::open(x.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        half_held_write write;
        const std::string why_not = write.start(writer, save);
        if (!why_not.empty()) {
            ::close(writer);
            if (why_not.rfind("userfaultfd is refused", 0) == 0) GTEST_SKIP() << why_not;
            FAIL() << why_not;
        }

        {
            held_input held(x);
            ASSERT_TRUE(held.held());
            std::vector<uint8_t> read;
            ASSERT_TRUE(read_whole_file(x, read));
            // Half the save and half the old image: the write is under way.
            ASSERT_TRUE(std::string(read.begin(), read.end()) == save.substr(0, page) + original.substr(page));
            ASSERT_EQ(write.finish(), ssize_t(save.size()));
            if (!c.writer_keeps_it_open) ::close(writer);
            if (c.read_again) {
                EXPECT_TRUE(read_whole_file(x, read));
                EXPECT_FALSE(held_file_unchanged(x));
            }

            EXPECT_FALSE(replace_file_contents(x, "optimised", 9));
            EXPECT_FALSE(held.replaced());
        }
        if (c.writer_keeps_it_open) ::close(writer);
        EXPECT_TRUE(read_file(x) == save);
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(tmp.path), {}), 1);
    }
}

}  // namespace
