/*
 * Settles with an exclusive file lock which process owns a library, and passes the paths of later
 * launches to the owner. claim() tries the lock: the winner goes on to listen(), after which
 * accept() reads what others send; a loser goes to handOver(), which sends its paths and waits for
 * a one-byte answer. Both ends share the format of encode() and decode() and check the peer's user
 * before exchanging data. The socket file is touched by the lock's holder alone: made after the
 * lock is taken, removed before it is let go.
 */
#include "KestoUI/SingleInstance.h"

#include "KestoCore/base/Identity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace handover {

namespace {
constexpr char magic[4] = {'O', 'V', 'N', '1'};
// A command line is far shorter (the kernel caps it at a few MB).
constexpr qsizetype largestMessage = 16 << 20;

// Lowest byte first whatever the machine's own order: 300 (0x012C) becomes 2C 01 00 00.
void putLength(QByteArray& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

// The caller has checked that four bytes exist from `at` on. Without the cast to unsigned char a
// byte such as 0xC8 could be sign-extended and set the higher bits as well.
uint32_t lengthAt(const QByteArray& bytes, qsizetype at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// decode() applies this and encode() does not, so a sender with a relative path learns of it from
// the refusal it gets back.
bool acceptable(const std::string& path) {
    return !path.empty() && path.size() <= longestPath && path.front() == '/' && path.find('\0') == std::string::npos;
}
} // namespace

// The single path "/a" gives 14 bytes: 4 of magic, 4 of count, 4 of length and 2 of path. An empty
// list is a valid message of 8 bytes.
QByteArray encode(const std::vector<fs::path>& paths) {
    QByteArray out(magic, sizeof magic);
    putLength(out, uint32_t(paths.size()));
    for (const fs::path& path : paths) {
        const std::string& bytes = path.native();
        putLength(out, uint32_t(bytes.size()));
        out.append(bytes.data(), qsizetype(bytes.size()));
    }
    return out;
}

// Starts from the first byte on each call, since accept() passes the whole buffer again after
// every arrival. Too few bytes means incomplete; a broken rule means invalid as soon as it is
// seen.
Decoded decode(const QByteArray& bytes) {
    Decoded result;
    const auto invalid = [] { return Decoded{Decoded::State::invalid, {}}; };
    // A list can keep to both path limits and still be too large here: 100000 paths of 200 bytes
    // need over 20 million bytes.
    if (bytes.size() > largestMessage) return invalid();
    const qsizetype head = qsizetype(sizeof magic);
    // Compares just the bytes that have arrived: "OV" may still become a message, "OX" is refused
    // at once. A comparison of no bytes counts as equal.
    if (std::memcmp(bytes.constData(), magic, size_t(std::min(bytes.size(), head))) != 0) return invalid();
    if (bytes.size() < head + 4) return result;
    const uint32_t count = lengthAt(bytes, head);
    if (count > mostPaths) return invalid();
    qsizetype at = head + 4;
    for (uint32_t i = 0; i < count; ++i) {
        // A fresh result, not `result`, so an incomplete answer carries no half-read list.
        if (bytes.size() < at + 4) return {};
        const uint32_t length = lengthAt(bytes, at);
        // Judged before the path's bytes arrive, so a bad length is refused without waiting for
        // them.
        if (length == 0 || length > longestPath) return invalid();
        at += 4;
        if (bytes.size() < at + qsizetype(length)) return {};
        std::string path(bytes.constData() + at, length);
        if (!acceptable(path)) return invalid();
        result.paths.emplace_back(std::move(path));
        at += qsizetype(length);
    }
    if (bytes.size() != at) return invalid();
    result.state = Decoded::State::complete;
    return result;
}

} // namespace handover

namespace {

constexpr char accepted = 'Y', refusedList = 'N';

// The user at the other end of a connected local socket, or none.
std::optional<uid_t> peerUser(qintptr descriptor) {
    // The kernel supplies these credentials; the peer does not send them.
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

QString systemError(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

} // namespace

std::optional<fs::path> SingleInstance::privateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    struct stat info {};
    // lstat() looks at the entry itself, so a symbolic link to a folder is refused. The mask wants
    // no group or other bits: 0700 passes, 0750 does not.
    if (::lstat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0)
        return std::nullopt;
    return fs::path(runtime);
}

SingleInstance::SingleInstance(fs::path dataFolder, std::optional<fs::path> runtimeFolder, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)) {
    std::error_code ec;
    // weakly_canonical() also works while the last parts of the path don't exist yet. If it fails,
    // the path is used as given.
    const fs::path canonical = fs::weakly_canonical(dataFolder_, ec);
    // Named from the data folder's path, so two libraries each have their
    // own window and two spellings of one folder meet.
    const std::string name = "orvane-" + sha256Hex((ec ? dataFolder_ : canonical).string()).substr(0, 16);
    const fs::path folder = runtimeFolder ? *runtimeFolder : dataFolder_;
    socketPath_ = folder / (name + ".socket");
    lockPath_ = folder / (name + ".lock");
}

// The socket file goes before the lock. The other way round, a new window could take the lock and
// make its socket in between, and this removal would delete that one.
SingleInstance::~SingleInstance() {
    if (server_) {
        // Only the socket this window made, and only while it still holds
        // the lock that says so.
        server_->close();
        std::error_code ignored;
        fs::remove(socketPath_, ignored);
    }
    if (lock_ >= 0) ::close(lock_);
}

SingleInstance::Outcome SingleInstance::claim(const std::vector<fs::path>& paths, QString* why,
                                              int patienceMillis, bool mayHandOver) {
    QString ignored;
    if (!why) why = &ignored;
    std::error_code ec;
    // The error is not looked at: if the folder is missing, open() fails below and gives the
    // reason.
    fs::create_directories(lockPath_.parent_path(), ec);
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock after this process has ended.
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = QStringLiteral("its lock file %1 can't be made (%2)").arg(text(lockPath_), systemError(errno));
        return Outcome::refused;
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file examined is the one that gets
    // locked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        *why = QStringLiteral("%1 is not a lock file of Orvane's").arg(text(lockPath_));
        return Outcome::refused;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Kept even when listen() fails; the lock then lasts until the destructor closes it.
        lock_ = fd;
        return listen(why) ? Outcome::first : Outcome::refused;
    }
    // Saved first, as close() may change errno.
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
        *why = QStringLiteral("its lock file %1 can't be locked (%2)").arg(text(lockPath_), systemError(error));
        return Outcome::refused;
    }
    if (!mayHandOver) {
        *why = QStringLiteral("another Orvane window has this library open");
        return Outcome::refused;
    }
    return handOver(paths, why, patienceMillis);
}

// Call with the lock held: that is what makes a socket found here a leftover.
bool SingleInstance::listen(QString* why) {
    // The path needs room for a closing NUL. With Linux's 108 bytes and a 30-byte socket name, the
    // folder may have up to 76 bytes.
    if (socketPath_.native().size() >= sizeof(sockaddr_un::sun_path)) {
        *why = QStringLiteral("the path of its socket is too long: %1").arg(text(socketPath_));
        return false;
    }
    // Whatever socket is there was left by a window that has ended: its
    // lock is free. Anything else there is not ours to remove.
    struct stat info {};
    if (::lstat(socketPath_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
            *why = QStringLiteral("%1 is in the way of its socket").arg(text(socketPath_));
            return false;
        }
        ::unlink(socketPath_.c_str());
    }
    server_ = new QLocalServer(this);
    // Has to be set before listening, as it decides the access rights the socket is created with.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(text(socketPath_))) {
        *why = QStringLiteral("its socket %1 can't be made (%2)").arg(text(socketPath_), server_->errorString());
        // A non-null server_ tells the destructor that the socket file is this object's to remove.
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // An unknown peer user is an empty optional, which equals no uid, so it is turned away
        // too.
        if (peerUser(socket->socketDescriptor()) != ::getuid()) {
            socket->abort();
            continue;
        }
        // A sender that stops half way is dropped; the window never waits.
        QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
        // The message may arrive in several pieces; this buffer lives as long as the connection
        // that collects them.
        auto bytes = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, bytes] {
            bytes->append(socket->readAll());
            handover::Decoded message = handover::decode(*bytes);
            if (message.state == handover::Decoded::State::incomplete) return;
            const bool complete = message.state == handover::Decoded::State::complete;
            // The answer goes out before `received` runs, so the sender doesn't wait for the
            // window to deal with the photos.
            socket->write(QByteArray(1, complete ? accepted : refusedList));
            socket->flush();
            socket->disconnectFromServer();
            if (complete && received) received(std::move(message.paths));
        });
    }
}

SingleInstance::Outcome SingleInstance::handOver(const std::vector<fs::path>& paths, QString* why,
                                                 int patienceMillis) {
    const QString busy = QStringLiteral("another Orvane window has this library open and did not answer");
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The other window may still be starting: it holds the lock before it
    // listens.
    while (true) {
        socket.connectToServer(text(socketPath_));
        if (socket.waitForConnected(1000)) break;
        // Checked after an attempt, so even a patience of 0 tries once.
        if (clock.elapsed() >= patienceMillis) {
            *why = busy;
            return Outcome::refused;
        }
        QThread::msleep(100);
    }
    if (peerUser(socket.socketDescriptor()) != ::getuid()) {
        *why = QStringLiteral("%1 belongs to another user").arg(text(socketPath_));
        return Outcome::refused;
    }
    socket.write(handover::encode(paths));
    QByteArray answer;
    // Ten seconds beyond the patience, on the same clock: with 8000 ms and a connection made after
    // 3 s, 15 s are left for the answer.
    while (answer.isEmpty() && clock.elapsed() < patienceMillis + 10000) {
        // The waiting calls do the actual sending and receiving here, with no event loop needed.
        if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(200);
        if (socket.waitForReadyRead(200) || socket.bytesAvailable() > 0) answer += socket.read(1);
        // The other side closed without answering, so waiting longer is useless. A byte still in
        // the buffer is read first.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0 && answer.isEmpty()) break;
    }
    if (answer == QByteArray(1, accepted)) return Outcome::handedOver;
    *why = answer.isEmpty() ? busy : QStringLiteral("the Orvane window already open refused the list of photos");
    return Outcome::refused;
}

} // namespace kesto::ui
