/*
 * Gives a FLAC file whose writing broke off a correct end and sample count, in place. The metadata
 * blocks are walked to find the first audio frame, whose header then serves as the pattern for a
 * backward search for the last one. That last frame is kept if its checksum holds and cut off
 * otherwise, and the resulting total goes into STREAMINFO. Audio is never decoded: the count comes
 * from frame headers alone.
 */
#include "audio/recording/flac_stream_length.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zentavo::audio {

namespace {

constexpr std::size_t STREAMINFO_OFFSET = 8;  // after "fLaC" and the block's four-byte header
constexpr std::size_t STREAMINFO_SIZE = 34;
// The longest header: 4 fixed bytes, 7 for the number, 2 for the block size, 2 for the sample rate
// and 1 for the CRC-8.
constexpr std::size_t MAX_HEADER_BYTES = 16;
constexpr std::size_t SCAN_WINDOW = 256 * 1024;
// No frame of a stream the recorder writes comes near this; a tail without a frame header this
// long is no FLAC stream of ours.
constexpr std::uint64_t MAX_SCAN_BYTES = 16 * 1024 * 1024;

// FLAC's header checksum: polynomial 0x07, high bit first, starting from 0.
std::uint8_t crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// FLAC's frame checksum, polynomial 0x8005, over everything in the frame before its two closing
// bytes.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

struct FrameHeader {
    bool fixed_block_size = true;
    std::uint64_t number = 0;  // the frame number (fixed block size) or the first sample's number
    std::uint32_t block_size = 0;
    std::uint8_t rate_code = 0;
    std::uint8_t channel_byte = 0;
};

// A frame header at data[0..size), checked against its CRC-8; empty when there is none.
std::optional<FrameHeader> parse_frame_header(const std::uint8_t* data, std::size_t size) {
    // The sync code leaves only the lowest bit of the second byte free: 0xF8 means fixed block
    // size, 0xF9 variable. Six bytes are the least a header can have.
    if (size < 6 || data[0] != 0xFF || (data[1] & 0xFE) != 0xF8) return std::nullopt;
    FrameHeader header;
    header.fixed_block_size = (data[1] & 0x01) == 0;
    const std::uint8_t block_code = data[2] >> 4;
    header.rate_code = data[2] & 0x0F;
    header.channel_byte = data[3];
    if (block_code == 0 || header.rate_code == 0x0F) return std::nullopt;
    // Reserved values are refused here: channel assignments above 10, a set final bit and sample
    // size code 3. Each test makes it less likely that audio data passes for a header.
    if ((data[3] >> 4) > 10 || (data[3] & 0x01) != 0 || ((data[3] >> 1) & 0x07) == 3) return std::nullopt;
    std::size_t pos = 4;
    // The number, coded as in UTF-8 (up to seven bytes for 36 bits).
    const std::uint8_t first = data[pos++];
    int more = 0;
    std::uint64_t value = 0;
    if ((first & 0x80) == 0) {
        value = first;
    } else {
        int ones = 0;
        while (ones < 8 && (first & (0x80 >> ones))) ++ones;
        // One leading 1 marks a continuation byte, and eight are no valid start.
        if (ones < 2 || ones > 7) return std::nullopt;
        more = ones - 1;
        // Keeps the bits below the length prefix. For 0xC4 0x80 there are two ones, so one byte
        // follows: 0xC4 & 0x1F = 4, then (4 << 6) | 0 = 256.
        value = first & (0xFF >> (ones + 1));
    }
    for (int i = 0; i < more; ++i) {
        if (pos >= size || (data[pos] & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (data[pos++] & 0x3F);
    }
    header.number = value;
    if (block_code == 1) {
        header.block_size = 192;
    } else if (block_code <= 5) {
        // Codes 2 to 5 give 576, 1152, 2304 and 4608.
        header.block_size = 576u << (block_code - 2);
    } else if (block_code == 6) {
        if (pos + 1 > size) return std::nullopt;
        header.block_size = data[pos++] + 1u;
    } else if (block_code == 7) {
        if (pos + 2 > size) return std::nullopt;
        // Stored less one, high byte first: 0x0F 0xFF is 4096.
        header.block_size = ((data[pos] << 8) | data[pos + 1]) + 1u;
        pos += 2;
    } else {
        // Codes 8 to 15 give 256 to 32768; code 12 is 4096.
        header.block_size = 256u << (block_code - 8);
    }
    // Rates spelled out after the block size are skipped, not read, but pos must pass them to land
    // on the CRC byte.
    if (header.rate_code == 12) pos += 1;
    if (header.rate_code == 13 || header.rate_code == 14) pos += 2;
    if (pos >= size) return std::nullopt;
    if (crc8(data, pos) != data[pos]) return std::nullopt;
    return header;
}

// Reads exactly size bytes or fails. pread may return less than asked, so the loop goes on from
// there; reaching the end of the file counts as failure.
bool read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Changes the file and returns the samples per channel it now holds. error must not be null; it is
// written only on failure.
std::optional<std::uint64_t> complete_flac_stream_length(const std::filesystem::path& path, std::string* error) {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file.fd < 0) {
        *error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // "fLaC", STREAMINFO first, then the other metadata blocks up to the one marked last.
    std::uint8_t head[STREAMINFO_OFFSET + STREAMINFO_SIZE];
    if (!read_at(file.fd, 0, head, sizeof head) || std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0) {
        *error = "no FLAC stream";
        return std::nullopt;
    }
    // Starts over at the first block header, so STREAMINFO is stepped over like the rest: alone,
    // it puts the audio at 4 + 4 + 34 = 42.
    std::uint64_t audio_start = 4;
    for (;;) {
        std::uint8_t block[4];
        if (!read_at(file.fd, audio_start, block, sizeof block)) {
            *error = "the metadata is cut short";
            return std::nullopt;
        }
        // The length is 24 bits, high byte first, and leaves out the block's own four-byte header.
        audio_start += 4 + ((static_cast<std::uint64_t>(block[1]) << 16) | (block[2] << 8) | block[3]);
        if (block[0] & 0x80) break;
    }
    std::uint8_t first_bytes[MAX_HEADER_BYTES] = {};
    // A file that ends at or before the audio start gives 0, which avoids an unsigned wrap and
    // leaves first empty.
    const std::size_t first_size = static_cast<std::size_t>(std::min<std::uint64_t>(MAX_HEADER_BYTES, size > audio_start ? size - audio_start : 0));
    const auto first = first_size > 0 && read_at(file.fd, audio_start, first_bytes, first_size)
                           ? parse_frame_header(first_bytes, first_size)
                           : std::nullopt;

    std::uint64_t total = 0;
    // These values stand when no frame is found: a count of 0 and a file that ends after its
    // metadata.
    std::uint64_t keep = audio_start;  // the file's new end
    if (first) {
        // The last frame header, searched for from the end; one that agrees with the first frame
        // (rate and channels) and whose CRC holds.
        std::optional<FrameHeader> last;
        std::uint64_t last_at = 0;
        std::vector<std::uint8_t> window;
        std::uint64_t end = size;
        while (!last && end > audio_start && size - end < MAX_SCAN_BYTES) {
            const std::uint64_t begin = end - std::min<std::uint64_t>(SCAN_WINDOW, end - audio_start);
            // Reads up to 16 bytes beyond the searched range, so a header that starts just before
            // end is seen whole although the previous window began inside it.
            const std::uint64_t tail = std::min<std::uint64_t>(size, end + MAX_HEADER_BYTES);
            window.resize(static_cast<std::size_t>(tail - begin));
            if (!read_at(file.fd, begin, window.data(), window.size())) {
                *error = std::strerror(errno);
                return std::nullopt;
            }
            // Runs from the highest offset down, so the first match is the one nearest the end of
            // the file.
            for (std::uint64_t i = end - begin; i-- > 0;) {
                const auto header = parse_frame_header(window.data() + i, window.size() - static_cast<std::size_t>(i));
                if (header && header->rate_code == first->rate_code && header->channel_byte == first->channel_byte &&
                    header->fixed_block_size == first->fixed_block_size) {
                    last = header;
                    last_at = begin + i;
                    break;
                }
            }
            end = begin;
        }
        if (last) {
            // A fixed-size stream numbers frames, not samples, and its final block may be short,
            // so the first frame's size is the multiplier. Frame 10 at 4096 starts at sample
            // 40960; with a last block of 1000 the total is 41960 if that frame is whole, 40960 if
            // not.
            const std::uint64_t start_sample =
                last->fixed_block_size ? last->number * first->block_size : last->number;
            // The last frame counts when its CRC-16 over the rest of the file holds.
            std::vector<std::uint8_t> frame(static_cast<std::size_t>(size - last_at));
            const bool whole = frame.size() > 2 && read_at(file.fd, last_at, frame.data(), frame.size()) &&
                               crc16(frame.data(), frame.size() - 2) ==
                                   ((frame[frame.size() - 2] << 8) | frame[frame.size() - 1]);
            total = whole ? start_sample + last->block_size : start_sample;
            keep = whole ? size : last_at;
        }
    }
    // The cut comes before the header write, so if it fails the old count is still in place.
    if (keep < size && ::ftruncate(file.fd, static_cast<off_t>(keep)) != 0) {
        *error = std::string("cannot cut off the unfinished frame: ") + std::strerror(errno);
        return std::nullopt;
    }
    // STREAMINFO bytes 13..17: the low four bits of byte 13 and the four bytes after it hold the
    // 36-bit total sample count.
    std::uint8_t* count = head + STREAMINFO_OFFSET + 13;
    // The high four bits of this byte belong to the bits-per-sample field and must survive. A
    // total of 41960 (0xA3E8) leaves the low four at 0 and makes the next bytes 00 00 A3 E8.
    count[0] = static_cast<std::uint8_t>((count[0] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) count[1 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    if (::pwrite(file.fd, count, 5, STREAMINFO_OFFSET + 13) != 5) {
        *error = std::string("cannot write the stream length: ") + std::strerror(errno);
        return std::nullopt;
    }
    return total;
}

}  // namespace zentavo::audio
