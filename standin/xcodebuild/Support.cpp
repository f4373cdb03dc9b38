/*
 * Wraps file access, string handling, JSON and property-list parsing, and child processes for the
 * rest of the program. Path helpers work on text alone, while the file functions ask the file
 * system on each call and keep no state. Property lists are read as bytes, parsed by libplist and
 * copied into JSON values, so callers handle a single data model. Both ways of running a program
 * go through one spawn helper and one wait helper: Shell::run collects output and status in a
 * single call, while Child hands its caller the pipe to read first and wait on afterwards.
 */
#include "Support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <plist/plist.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that children
// inherit the environment.
extern char** environ;

namespace standin {

namespace fs = std::filesystem;

namespace Files {

std::optional<std::string> read(const std::string& path) {
    // Opening a directory as a stream can succeed on Linux and fail only on reading, so it is
    // ruled out first. An empty file gives an empty string, not nothing.
    if (isDirectory(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Readers see either the old contents or the new ones, because the data goes to a temporary
// sibling that is renamed over the path at the end. Any recorded error removes the temporary file
// before the throw.
void writeAtomically(const std::string& path, std::string_view data, std::optional<unsigned> mode) {
    std::string dir = deletingLastComponent(path);
    if (!dir.empty()) createDirectories(dir);
    // Without an explicit mode, an existing regular file keeps its permission bits, so rewriting a
    // script leaves it executable; a new file gets 0644.
    if (!mode) {
        struct stat st {};
        mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
    }
    // The temporary file must sit in the target's own folder, since rename cannot cross file
    // systems. For "/a/b.txt" the template is "/a/.b.txt.XXXXXX".
    std::string name = (dir.empty() ? std::string(".") : dir) + "/." + lastComponent(path) + ".XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    bool ok = true;
    // A write may accept only part of the data, so the loop carries on from the count already
    // written and retries after a signal.
    for (size_t done = 0; ok && done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    int err = ok ? 0 : errno;
    // mkostemp creates the file with mode 0600. Setting the mode before the rename means the file
    // never appears under its final name with the wrong permissions, and fchmod is not subject to
    // the umask.
    if (!err && ::fchmod(fd, *mode) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(name.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(name.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
}

// Follows symbolic links, so a dangling link counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Directories usually carry execute bits too, hence the regular-file test. Any one of the owner,
// group or other bits is enough.
bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

void createDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // An error is ignored when the directory is there after all, for instance because another
    // process created it meanwhile.
    if (ec && !isDirectory(path)) throw std::runtime_error("cannot create " + path + ": " + ec.message());
}

// The result tells whether the path is gone, not whether something was deleted, so a path that
// never existed gives true. lstat makes a leftover dangling link count as still present.
bool removeAll(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0;
}

std::optional<std::vector<std::string>> list(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    // Names come in the order the file system returns them; a caller that needs a stable order
    // must sort.
    return names;
}

// Exactly one slash is placed between the parts: "/a/" and "/b" give "/a/b". An empty part adds no
// slash.
std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    if (out.back() != '/') out.push_back('/');
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    return out.append(b);
}

// Trailing slashes are ignored, so "/a/b/" gives "b", while the root stays "/".
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    if (path.size() == 1) return "/";
    return std::string(path.substr(slash + 1));
}

// A bare name gives an empty string, which callers must treat as the current folder; "/a" gives
// "/".
std::string deletingLastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string extension(std::string_view path) {
    std::string name = lastComponent(path);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives an empty string and
    // "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

}  // namespace Files

namespace Text {

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s, std::string_view chars) {
    auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test has to come first, as the subtraction would otherwise wrap around.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Empty fields are kept: "a,,b" gives three parts, and empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replacingAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern matches everywhere without advancing, so the loop below would never end.
    if (from.empty()) return std::string(s);
    std::string out;
    size_t start = 0;
    // The search resumes after each match in the source, so inserted text is not scanned again:
    // replacing "aa" with "b" in "aaa" gives "ba".
    for (size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size())
        out.append(s.substr(start, at - start)).append(to);
    return out.append(s.substr(start));
}

std::string lowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string uppercased(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace Text

namespace Json {

std::optional<JSONValue> parse(std::string_view text) {
    // The last argument turns exceptions off, and malformed text comes back as a discarded value.
    // A literal null is valid JSON and is returned as a value.
    auto v = JSONValue::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// The fallback also covers a value that is not an object and a key whose value is not a string.
std::string string(const JSONValue& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string dump(const JSONValue& value, int indent) {
    // Invalid UTF-8 is replaced instead of making the dump throw.
    return value.dump(indent, ' ', false, JSONValue::error_handler_t::replace);
}

}  // namespace Json

namespace {

// Copies the tree recursively, so the result stays valid after the plist is freed. Strings, data
// and keys that libplist hands out are allocated for the caller and freed here; child nodes still
// belong to the tree.
JSONValue toJson(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b != 0;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return v;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        std::string out = s ? s : "";
        free(s);
        return out;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
        // terminating NUL. For 5 bytes the buffer is 4 * 2 + 1 = 9, and the resize trims it to the
        // 8 characters returned.
        std::string out(4 * ((length + 2) / 3) + 1, '\0');
        out.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                          reinterpret_cast<const unsigned char*>(bytes), int(length))));
        free(bytes);
        return out;
    }
    case PLIST_ARRAY: {
        JSONValue a = JSONValue::array();
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) a.push_back(toJson(plist_array_get_item(node, i)));
        return a;
    }
    case PLIST_DICT: {
        JSONValue d = JSONValue::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key marks the end of the dictionary.
            if (!key) break;
            d[key] = toJson(value);
            free(key);
        }
        free(it);
        return d;
    }
    default: return nullptr;
    }
}

}  // namespace

std::optional<JSONValue> readPropertyList(const std::string& path) {
    auto bytes = Files::read(path);
    if (!bytes || bytes->empty()) return std::nullopt;
    plist_t root = nullptr;
    // The binary format announces itself with this prefix; everything else goes to the XML parser,
    // which leaves root null on failure.
    if (bytes->compare(0, 6, "bplist") == 0)
        plist_from_bin(bytes->data(), uint32_t(bytes->size()), &root);
    else
        plist_from_xml(bytes->data(), uint32_t(bytes->size()), &root);
    if (!root) return std::nullopt;
    JSONValue out = toJson(root);
    plist_free(root);
    return out;
}

std::string escapePath(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '\\' || c == ' ' || c == '"' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {

// Starts the program with its standard input from /dev/null and its output on the given pipes.
int spawn(const std::string& executable, const std::vector<std::string>& arguments, const std::string& cwd,
          int out, int err) {
    // The file actions run in the child in the order added. The pipes are close-on-exec, but
    // descriptors made by dup2 are not, so the program keeps only its standard streams and no
    // stray pipe ends.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // These pointers borrow from the caller's strings, and the array must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, and it returns the error number directly, which is why rc
    // and not errno is reported.
    int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run " + executable + ": " + std::strerror(rc));
    return pid;
}

int waitFor(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 1;
    // A program killed by signal 9 gives 137, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

namespace Shell {

Result run(const std::string& executable, const std::vector<std::string>& arguments, const std::string& cwd) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    int pid;
    try {
        pid = spawn(executable, arguments, cwd, out[1], err[1]);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        throw;
    }
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    // Both pipes are watched together. Reading one to its end first could deadlock, with the child
    // blocked on the other pipe once it is full. End of file arrives only when every write end is
    // closed, which is why the parent closed its copies above.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    char chunk[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !fds[k].revents) continue;
            ssize_t n = ::read(fds[k].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[k].fd);
                // poll skips negative descriptors, so a finished pipe drops out while the other is
                // still read.
                fds[k].fd = -1;
                --open;
            } else {
                into[k]->append(chunk, size_t(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Waiting comes after the output is drained, as a child blocked on a full pipe would never
    // exit.
    r.status = waitFor(pid);
    return r;
}

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // started tells an empty quoted word from no word at all: a '' b gives three words, while
    // repeated blanks add none.
    bool started = false, inSingle = false, inDouble = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Outside single quotes a backslash takes the next character literally, inside double
        // quotes as well. One at the very end of the text is dropped.
        if (c == '\\' && !inSingle) {
            if (i + 1 < text.size()) {
                word += text[++i];
                started = true;
            }
        } else if (c == '\'' && !inDouble) {
            inSingle = !inSingle;
            started = true;
        } else if (c == '"' && !inSingle) {
            inDouble = !inDouble;
            started = true;
        } else if ((c == ' ' || c == '\t') && !inSingle && !inDouble) {
            if (started) words.push_back(std::move(word));
            word.clear();
            started = false;
        } else {
            word += c;
            started = true;
        }
    }
    if (started) words.push_back(std::move(word));
    return words;
}

}  // namespace Shell

Child::Child(const std::string& executable, const std::vector<std::string>& arguments, const std::string& cwd) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    try {
        // Passing the same write end twice keeps output and errors in the order they were written.
        pid_ = spawn(executable, arguments, cwd, out[1], out[1]);
    } catch (...) {
        ::close(out[0]);
        ::close(out[1]);
        throw;
    }
    ::close(out[1]);
    fd_ = out[0];
}

// Blocks until the program exits if wait was not called, so no zombie process is left behind.
Child::~Child() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) waitFor(pid_);
}

// Read outputFd to its end before calling this: the read end is closed first, and a program still
// writing would then get SIGPIPE. Clearing both members makes the destructor do nothing and a
// second call return 1.
int Child::wait() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    int status = pid_ > 0 ? waitFor(pid_) : 1;
    pid_ = -1;
    return status;
}

}  // namespace standin
