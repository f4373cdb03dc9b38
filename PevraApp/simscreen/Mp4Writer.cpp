/*
 * Records timed images as an H.264 video in an MPEG-4 file, on a thread of its own. Callers queue
 * frames with `add`; `run` takes them in order and hands them to the `Encoder`, which scales,
 * encodes and muxes them into a hidden temporary file. `finish` stops new frames, lets the queued
 * ones through, then has the file renamed into place and reports the result. The queue, the ending
 * flag and the callback are shared between threads under one mutex; the encoder belongs to the
 * writer's thread alone. A failure is kept in the encoder and reported at the end.
 */
#include "simscreen/Mp4Writer.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace pevra {

namespace {

// The codec libraries are opened at the first recording, not linked: loading them and all they
// bring (a hundred libraries) would cost every launch of the app tens of milliseconds.
#define PEVRA_AV_FUNCTIONS(X)                                                                          \
    X(av_strerror) X(av_log_set_level) X(av_malloc) X(av_freep) X(av_opt_set) X(av_frame_alloc)       \
    X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) X(av_packet_alloc)              \
    X(av_packet_free) X(av_packet_unref) X(av_packet_rescale_ts) X(avcodec_find_encoder)              \
    X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_open2) X(avcodec_parameters_from_context) \
    X(avcodec_send_frame) X(avcodec_receive_packet) X(avformat_alloc_output_context2)                 \
    X(avformat_free_context) X(avformat_new_stream) X(avformat_write_header) X(av_interleaved_write_frame) \
    X(av_write_trailer) X(avio_alloc_context) X(avio_context_free) X(avio_flush) X(sws_getCachedContext) \
    X(sws_scale) X(sws_freeContext)

// Holds one pointer per listed function, typed from its header declaration, so calls through it
// are checked by the compiler without linking the library. The pointers may be null unless
// `missing` is empty, so that must be checked before any call.
struct Av {
#define PEVRA_AV_MEMBER(name) decltype(&::name) name = nullptr;
    PEVRA_AV_FUNCTIONS(PEVRA_AV_MEMBER)
#undef PEVRA_AV_MEMBER
    QString missing;  // why the libraries could not be used; empty when they can
};

// The libraries of the major versions these headers describe, opened once for the process.
const Av& codecLibraries() {
    // A function-local static is initialised once even when several threads arrive together, so a
    // failed load isn't tried again either.
    static const Av loaded = [] {
        Av a;
        const char* names[] = {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                               "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)};
        void* handles[2] = {};
        // Both libraries must open; on the first failure the loader's message is kept and every
        // function pointer stays null.
        for (int i = 0; i < 2; ++i)
            if (!(handles[i] = ::dlopen(names[i], RTLD_NOW | RTLD_LOCAL))) {
                a.missing = QString::fromLocal8Bit(::dlerror());
                return a;
            }
        // The format library's handle also finds the codec and utility libraries it needs.
        auto find = [&](const char* name) -> void* {
            for (void* h : handles)
                if (void* f = ::dlsym(h, name)) return f;
            // Keeps the first missing name; the remaining lookups still run but don't overwrite
            // it.
            if (a.missing.isEmpty()) a.missing = QString("missing ") + name;
            return nullptr;
        };
#define PEVRA_AV_FIND(name) a.name = reinterpret_cast<decltype(&::name)>(find(#name));
        PEVRA_AV_FUNCTIONS(PEVRA_AV_FIND)
#undef PEVRA_AV_FIND
        if (a.missing.isEmpty()) a.av_log_set_level(AV_LOG_ERROR);  // the encoder's banner is noise
        return a;
    }();
    return loaded;
}

// Needs the libraries loaded, which holds for its callers: they pass codes that library calls have
// just returned.
QString avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    codecLibraries().av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Write callback of the muxer. A write may take fewer bytes than asked, so it loops: if 40000 of
// 65536 are taken, the next call asks for the remaining 25536. An interrupted call is repeated;
// other errors go back as negative AVERROR codes.
int writeFd(void* opaque, uint8_t* buf, int size) {
    int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, buf + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += int(n);
    }
    return size;
}

// Seek callback, needed because the MPEG-4 muxer goes back to fill in sizes it learns only at the
// end. AVSEEK_SIZE asks for the file's size and must not move the position; the AVSEEK_FORCE bit
// is removed because `lseek` doesn't know it.
int64_t seekFd(void* opaque, int64_t offset, int whence) {
    int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}
}  // namespace

/// The codec, muxer and scaler of one video; everything here runs on the writer's thread.
struct Mp4Writer::Encoder {
    // The first failure. Once set, `add` refuses frames and `close` returns it instead of putting
    // the file in place; the constructor also reports its failures this way.
    QString error;
    // Name of the temporary file while this object owns it. The destructor deletes whatever is
    // named here, so it is cleared once the file has been renamed.
    QString temp;
    int fd = -1;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    // Timestamp of the last frame in ticks; still -1 in `close` means that no frame got as far as
    // the encoder.
    int64_t lastPts = -1;
    // The trailer may be written only after a successful header, so `close` checks this.
    bool headerWritten = false;
    int width, height;

    // The first encoder triggers the loading of the libraries, which puts that cost on the
    // writer's thread.
    const Av& av = codecLibraries();

    Encoder(const QString& path, int w, int h) : width(w), height(h) {
        if (!av.missing.isEmpty()) {
            fail("no video encoder: " + av.missing);
            return;
        }
        if (!openFile(path) || !openCodec()) return;
    }
    // Also runs after a partly failed setup; the library's free functions used without a check
    // accept null. The I/O context is the caller's own, so freeing the format context leaves it
    // alone. Its buffer is freed through `io->buffer`, because the library may have replaced the
    // one first passed in.
    ~Encoder() {
        if (!av.missing.isEmpty()) return;  // nothing was made
        av.sws_freeContext(scaler);
        av.av_frame_free(&picture);
        av.av_packet_free(&packet);
        av.avcodec_free_context(&codec);
        if (format) av.avformat_free_context(format);
        if (io) {
            av.av_freep(&io->buffer);
            av.avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
        if (!temp.isEmpty()) ::unlink(QFile::encodeName(temp).constData());
    }

    // Keeps only the first reason, as later errors often follow from it, and returns false so that
    // callers can return it directly.
    bool fail(const QString& text) {
        if (error.isEmpty()) error = text;
        return false;
    }

    bool openFile(const QString& path) {
        QFileInfo info(path);
        static thread_local std::mt19937 random{std::random_device{}()};
        // Only a name already taken is worth another try with a new random part; any other error
        // would repeat, so it ends the loop.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            // For "clip.mp4" this gives a name like ".clip.mp4.1a2b.part". It lies in the target's
            // directory because `rename` can't move a file across file systems.
            temp = info.absolutePath() + "/." + info.fileName() + "." + QString::number(random(), 16) + ".part";
            // O_EXCL makes the call fail if the name exists, even as a link, so no existing file
            // is opened or overwritten.
            fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            QString reason = QString::fromLocal8Bit(strerror(errno));
            // Nothing was created, so the destructor must not delete a file by this name.
            temp.clear();
            return fail("couldn't write " + path + ": " + reason);
        }
        return true;
    }

    // The order matters: codec settings come before the codec is opened, its parameters are copied
    // to the stream after that, and the header needs those parameters.
    bool openCodec() {
        const AVCodec* h264 = av.avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264) return fail("no H.264 encoder");
        if (av.avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr) < 0) return fail("no MPEG-4 writer");
        const int bufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av.av_malloc(bufferSize));
        // The callbacks receive the address of `fd`, not its value, so the encoder must stay at
        // one place in memory while `io` exists.
        io = av.avio_alloc_context(buffer, bufferSize, 1, &fd, nullptr, writeFd, seekFd);
        if (!io) return fail("out of memory");
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        stream = av.avformat_new_stream(format, nullptr);
        codec = av.avcodec_alloc_context3(h264);
        if (!stream || !codec) return fail("out of memory");
        codec->width = width;
        codec->height = height;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->time_base = AVRational{1, timeScale};
        // 0/1 means no fixed frame rate: frames come when the screen changes, and their timestamps
        // carry the timing.
        codec->framerate = AVRational{0, 1};
        codec->gop_size = 60;
        // MPEG-4 keeps the codec's setup data in the file header instead of in the stream, and the
        // encoder must know this before it is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The results are ignored: an H.264 encoder without these options still works. They favour
        // speed, and "zerolatency" keeps the encoder from holding frames back.
        av.av_opt_set(codec->priv_data, "preset", "veryfast", 0);
        av.av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
        if (int e = av.avcodec_open2(codec, h264, nullptr); e < 0) return fail("H.264 encoder: " + avText(e));
        if (av.avcodec_parameters_from_context(stream->codecpar, codec) < 0) return fail("H.264 parameters");
        stream->time_base = codec->time_base;
        if (int e = av.avformat_write_header(format, nullptr); e < 0) return fail("MPEG-4 header: " + avText(e));
        headerWritten = true;
        picture = av.av_frame_alloc();
        packet = av.av_packet_alloc();
        if (!picture || !packet) return fail("out of memory");
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = width;
        picture->height = height;
        if (av.av_frame_get_buffer(picture, 0) < 0) return fail("out of memory");
        return true;
    }

    // Moves all packets that are ready from the encoder to the file. EAGAIN means it wants another
    // frame and EOF that it has been emptied; both are normal ends.
    bool drain(bool flushing) {
        for (;;) {
            int e = av.avcodec_receive_packet(codec, packet);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) return fail("H.264 encoder: " + avText(e));
            // Writing the header may change the stream's time base, so times are converted: 30 in
            // units of 1/600 becomes 600 in units of 1/12000.
            av.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            e = av.av_interleaved_write_frame(format, packet);
            av.av_packet_unref(packet);
            if (e < 0) return fail("MPEG-4 writer: " + avText(e));
            (void)flushing;
        }
    }

    bool add(const QImage& image, double seconds) {
        if (!error.isEmpty()) return false;
        // With a `timeScale` of 600, for example, 0.05 s becomes tick 30; another frame that also
        // rounds to 30 is moved to 31.
        int64_t pts = int64_t(std::llround(seconds * timeScale));
        if (pts <= lastPts) pts = lastPts + 1;  // two frames within one tick keep their order
        // These three formats have the byte order B, G, R, A on a little-endian machine, as the
        // scaler is told below, and are used without a conversion. Others are converted first.
        QImage rgb = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32 ||
                             image.format() == QImage::Format_ARGB32_Premultiplied
                         ? image
                         : image.convertToFormat(QImage::Format_RGB32);
        // Returns the same scaler while the sizes stay the same and makes a new one when the image
        // size changes. The output size is fixed, so an image of another shape is stretched to it.
        scaler = av.sws_getCachedContext(scaler, rgb.width(), rgb.height(), AV_PIX_FMT_BGRA, width, height,
                                      AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) return fail("no scaler for the frame");
        // The encoder may still hold the previous picture's buffer; this gives a fresh one in that
        // case, so scaling doesn't overwrite pixels in use.
        if (av.av_frame_make_writable(picture) < 0) return fail("out of memory");
        const uint8_t* src[1] = {rgb.constBits()};
        const int stride[1] = {int(rgb.bytesPerLine())};
        av.sws_scale(scaler, src, stride, 0, rgb.height(), picture->data, picture->linesize);
        picture->pts = pts;
        lastPts = pts;
        if (int e = av.avcodec_send_frame(codec, picture); e < 0) return fail("H.264 encoder: " + avText(e));
        return drain(false);
    }

    /// Ends the stream and puts the file in place.
    std::optional<QString> close(const QString& path) {
        if (headerWritten && codec) {
            // A null frame tells the encoder that no more will come, so it gives out what it still
            // holds. Those packets must be written before the trailer, and the I/O buffer flushed
            // before the file is synced.
            av.avcodec_send_frame(codec, nullptr);
            drain(true);
            if (int e = av.av_write_trailer(format); e < 0) fail("MPEG-4 writer: " + avText(e));
            av.avio_flush(io);
        }
        // Returning early leaves `temp` set, so the destructor removes the unfinished file and
        // whatever was at `path` stays as it was.
        if (!error.isEmpty()) return error;
        if (lastPts < 0) return QString("no frame was captured");
        // Syncing before the rename puts the contents on disk before the final name points to
        // them.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            fd = -1;
            return "couldn't write " + path + ": " + QString::fromLocal8Bit(strerror(errno));
        }
        // Keeps the destructor from closing the number again, as it may belong to another file by
        // then.
        fd = -1;
        // rename replaces a link at `path` itself; it never writes through it.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
            return "couldn't write " + path + ": " + QString::fromLocal8Bit(strerror(errno));
        temp.clear();
        return std::nullopt;
    }
};

Mp4Writer::Mp4Writer(QString path, int width, int height) : path_(std::move(path)), width_(width), height_(height) {
    thread_ = std::thread([this] { run(); });
}

// Acts as an end without a callback: `run` still encodes the queued frames, then leaves. The join
// blocks until then and, after `finish`, until the callback has returned.
Mp4Writer::~Mp4Writer() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Doesn't wait for the encoder: a full queue or an ended recording returns false and the frame is
// dropped. True means only that the frame was queued, not that it was encoded.
bool Mp4Writer::add(QImage frame, double seconds) {
    {
        std::lock_guard lock(mutex_);
        if (ending_ || queue_.size() >= queueLimit) return false;
        queue_.push_back({std::move(frame), seconds});
    }
    wake_.notify_one();
    return true;
}

// The first call wins; a later one returns at once and its callback isn't run. The callback runs
// on the writer's thread, so it must not destroy the writer, whose destructor joins that thread.
void Mp4Writer::finish(std::function<void(std::optional<QString>)> done) {
    {
        std::lock_guard lock(mutex_);
        if (ending_) return;
        ending_ = true;
        done_ = std::move(done);
    }
    wake_.notify_all();
}

void Mp4Writer::run() {
    Encoder encoder(path_, width_, height_);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            // The wait ends with an empty queue only when the recording is ending, so frames
            // accepted before `finish` are all taken first.
            if (queue_.empty()) break;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the lock, so `add` isn't held up by encoding. The result can be ignored
        // because the encoder keeps its error for `close`.
        encoder.add(job.frame, job.seconds);
    }
    std::function<void(std::optional<QString>)> done;
    {
        std::lock_guard lock(mutex_);
        done = std::move(done_);
    }
    // A writer dropped without finish leaves nothing behind (the encoder removes its file).
    if (!done) return;
    // The file is in place or has failed before the callback runs. After a failure the temporary
    // file goes away only when `encoder` is destroyed, after the callback returns.
    done(encoder.close(path_));
}

}  // namespace pevra
