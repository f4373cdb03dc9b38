#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pevra {

/// The words of a command line in one buffer. A build log's records hold thousands of commands of
/// dozens of words each: a string per word made most of the cost of reading one. A Words never
/// changes once made, and its copies share the buffer.
class Words {
    // A word's place in its Words' bytes. 32 bits each: a command's words are most of a record's memory,
    // and their places as much again at 64 bits; a Words of more than 4 GB is refused when made.
    struct Span {
        uint32_t from = 0, size = 0;
    };
    struct Block;
    // A buffer shared by the blocks of many commands, freed with the last of them: a log's thousands of
    // records cost a few allocations, not one each. It counts the Words of all its blocks, so a record's
    // copy or end touches this header, warm from every other, and not its own block, long gone from the
    // cache when a big log's records go.
    struct Chunk {
        std::atomic<size_t> owners{1};
        // Its blocks that hold something to let go of with it: words made into strings, a base Words.
        std::atomic<Block*> listed{nullptr};
        size_t used = 0, capacity = 0;
        // The size of its own mapping, for one mapped apart from the heap; 0 for one from operator new.
        size_t mapped = 0;
        char* bytes() { return reinterpret_cast<char*>(this + 1); }
        void release();
    };
    // One allocation or a place in a chunk: this header, then the spans. The bytes follow the spans in an
    // allocation of its own; in a chunk they lie before the header, where the builder split the line.
    struct Block {
        // For a block of its own allocation: the Words that share it. A chunk's blocks are counted by it.
        std::atomic<size_t> owners{1};
        size_t count = 0;
        Chunk* chunk = nullptr;
        // The Words whose bytes `text` points into, held while this one lives; none when they are its own.
        Block* base = nullptr;
        Chunk* baseChunk = nullptr;
        // The next of its chunk's listed blocks.
        Block* nextListed = nullptr;
        const char* text = nullptr;
        // The words as strings, made on first ask for code that takes a vector of strings.
        std::once_flag stringsOnce;
        std::vector<std::string> strings;

        Span* spans() { return reinterpret_cast<Span*>(this + 1); }
        const Span* spans() const { return reinterpret_cast<const Span*>(this + 1); }
    };
    static_assert(sizeof(Block) % alignof(Span) == 0);
    static_assert(sizeof(Chunk) % alignof(Block) == 0);

public:
    class Builder;

    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() = default;
        std::string_view operator*() const { return (*words_)[index_]; }
        std::string_view operator[](difference_type n) const { return (*words_)[index_ + static_cast<size_t>(n)]; }
        iterator& operator++() { return ++index_, *this; }
        iterator operator++(int) { auto old = *this; ++index_; return old; }
        iterator& operator--() { return --index_, *this; }
        iterator operator--(int) { auto old = *this; --index_; return old; }
        iterator& operator+=(difference_type n) { return index_ += static_cast<size_t>(n), *this; }
        iterator& operator-=(difference_type n) { return index_ -= static_cast<size_t>(n), *this; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

    private:
        friend class Words;
        iterator(const Words* words, size_t index) : words_(words), index_(index) {}
        const Words* words_ = nullptr;
        size_t index_ = 0;
    };
    using const_iterator = iterator;
    using value_type = std::string_view;
    using size_type = size_t;

    Words() = default;
    Words(const Words& other) : block_(other.block_), chunk_(other.chunk_) { hold(block_, chunk_); }
    Words(Words&& other) noexcept : block_(other.block_), chunk_(other.chunk_) {
        other.block_ = nullptr;
        other.chunk_ = nullptr;
    }
    Words& operator=(const Words& other) {
        Words copy(other);
        std::swap(block_, copy.block_);
        std::swap(chunk_, copy.chunk_);
        return *this;
    }
    Words& operator=(Words&& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(chunk_, other.chunk_);
        return *this;
    }
    ~Words() { release(); }
    Words(const std::vector<std::string>& words);
    Words(std::initializer_list<std::string_view> words);

    /// A command line split the way a simple shell does (quotes, backslashes).
    static Words split(std::string_view commandLine);

    size_t size() const { return block_ ? block_->count : 0; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](size_t i) const {
        const Span& s = block_->spans()[i];
        return std::string_view(block_->text + s.from, s.size);
    }
    /// The word at `i`; throws std::out_of_range past the last.
    std::string_view at(size_t i) const;
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    /// The words as strings, made once and kept with the buffer.
    const std::vector<std::string>& strings() const;
    // Only from a Words that outlives the reference: a temporary's strings would go with it.
    operator const std::vector<std::string>&() const& { return strings(); }
    operator const std::vector<std::string>&() const&& = delete;

    friend bool operator==(const Words& a, const Words& b);
    friend bool operator==(const Words& a, const std::vector<std::string>& b);

private:
    Words(Block* block, Chunk* chunk) : block_(block), chunk_(chunk) {}
    // One more owner of a block: its chunk's count, or its own for a block of its own allocation.
    static void hold(Block* block, Chunk* chunk) {
        if (chunk)
            chunk->owners.fetch_add(1, std::memory_order_relaxed);
        else if (block)
            block->owners.fetch_add(1, std::memory_order_relaxed);
    }
    static void letGo(Block* block, Chunk* chunk);
    void release();
    Block* block_ = nullptr;
    // The chunk the block lies in, none for a block of its own allocation.
    Chunk* chunk_ = nullptr;
};

/// Words made one at a time, into a buffer that can be reused for the next command.
class Words::Builder {
public:
    enum class Storage {
        /// Each Words made has an allocation of its own.
        own,
        /// The Words made are placed one after another in shared buffers, each freed with the last
        /// Words in it: for many records that live and go together, such as a build log's. The words are
        /// made in place there, so a command's bytes are copied once.
        shared,
    };
    explicit Builder(Storage storage = Storage::own) : shared_(storage == Storage::shared) {}
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder();

    /// Adds a whole word.
    void add(std::string_view word) {
        close();
        reserve(word.size());
        spans_.push_back({size_, word.size()});
        put(word);
    }
    /// Adds to the word being made, beginning one when none is.
    void append(std::string_view piece) {
        open();
        reserve(piece.size());
        put(piece);
    }
    void append(char c) {
        open();
        reserve(1);
        buf_[size_++] = c;
    }
    /// Adds the words of a command line, split the way a simple shell does (quotes, backslashes).
    void addCommandLine(std::string_view commandLine);
    /// Begins a word, even an empty one ("" on a command line), unless one is being made.
    void open() {
        if (!open_) start_ = size_, open_ = true;
    }
    /// Ends the word being made, if any.
    void close() {
        if (open_) spans_.push_back({start_, size_ - start_}), open_ = false;
    }
    void clear();

    /// The words made so far (the one being made excluded).
    size_t size() const { return spans_.size(); }
    std::string_view operator[](size_t i) const { return std::string_view(buf_ + spans_[i].from, spans_[i].size); }

    /// The words from the `first`, in a buffer of their own; throws std::length_error past 4 GB of words.
    Words words(size_t first = 0);
    /// The words of `source` in the runs [from, to) of its indices, in turn, sharing its bytes: nothing is
    /// copied but the places of the words. The builder's own words are left as they are.
    Words picked(const Words& source, const std::vector<std::pair<size_t, size_t>>& runs);
    /// The words of a command line alone, this buffer used only while splitting it.
    Words split(std::string_view commandLine) {
        clear();
        addCommandLine(commandLine);
        return words();
    }

private:
    bool addAsciiCommandLine(std::string_view commandLine);
    void addCharacters(const std::vector<std::string_view>& characters);

    void reserve(size_t more) {
        if (capacity_ - size_ < more) grow(more);
    }
    void grow(size_t more);
    // Room for a Words header of `count` words (and `bytes` after it when it has a buffer of its own).
    Block* placeBlock(size_t count, size_t bytes);
    void put(std::string_view piece) {
        if (!piece.empty()) std::memcpy(buf_ + size_, piece.data(), piece.size());
        size_ += piece.size();
    }

    // The bytes of the words being made: the free end of the shared buffer being filled, where they
    // stay when made into Words, or else `own_`. Nothing after a Words was made from them (`capacity_`
    // then ends at `size_`), so they are not written over.
    char* buf_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    std::unique_ptr<char[]> own_;
    size_t ownCapacity_ = 0;
    // A word's place in the builder's bytes, which may grow past what a Words holds.
    struct Place {
        size_t from = 0, size = 0;
    };
    std::vector<Place> spans_;
    size_t start_ = 0;
    bool open_ = false;
    const bool shared_ = false;
    // The shared buffer being filled, held until it is full or the builder goes.
    Chunk* chunk_ = nullptr;
    // How many shared buffers it has filled: a builder that has made many takes larger ones.
    size_t chunks_ = 0;
};

}  // namespace pevra
