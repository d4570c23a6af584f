#include "pcx/pcxreader.h"

#include <cerrno>

#include "platform/files.h"

namespace kam {

PcxReader::~PcxReader() { close(); }

void PcxReader::close() {
    decoder_.reset();
    stream_.reset();
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

int PcxReader::open(const std::string& name, Error* error) {
    close();
    name_ = name;
    linesRead_ = 0;
    errno = 0;
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) return fail(error, ErrorCode::cannotOpen, name, errno);
    // The stream takes 1024 bytes at a time; the file itself is read in
    // larger blocks, so that a large picture costs few system calls.
    if (!fileBuffer_) fileBuffer_ = std::make_unique<char[]>(kFileBufferSize);
    std::setvbuf(file_, fileBuffer_.get(), _IOFBF, kFileBufferSize);
    stream_ = std::make_unique<PcxStream>(file_);
    readPcxHeader(*stream_, header_);
    if (stream_->readErrno())
        return fail(error, ErrorCode::readFailed, name_, stream_->readErrno());
    // Past the end the stream gives zeros: an empty file is not a PCX file
    // either, and a short one only when it starts with the mark.
    if (header_.manufacturer != kPcxManufacturer) return fail(error, ErrorCode::notPcx, name_);
    return checkStream(error, ErrorCode::shortHeader);
}

int PcxReader::begin(Error* error) {
    if (!stream_) return fail(error, ErrorCode::cannotOpen, name_, EBADF);
    if (!checkPcxLayout(header_, layout_, name_, error)) return 0;
    decoder_.emplace(*stream_, layout_);
    if (!decoder_->makeLineBitmap(line_))
        return fail(error, ErrorCode::unsupportedLayout, name_, 0,
                    static_cast<long long>(layout_.planes) * layout_.bytesPerLine);
    return 1;
}

int PcxReader::nextLine(Error* error) {
    if (!decoder_) return fail(error, ErrorCode::cannotOpen, name_, EBADF);
    decoder_->nextLine(line_);
    if (!checkStream(error, ErrorCode::truncated, linesRead_, layout_.height)) return 0;
    ++linesRead_;
    return 1;
}

int PcxReader::checkStream(Error* error, ErrorCode ranOutCode, long long a, long long b) const {
    if (stream_->readErrno())
        return fail(error, ErrorCode::readFailed, name_, stream_->readErrno());
    if (stream_->ranOut()) return fail(error, ranOutCode, name_, 0, a, b);
    return 1;
}

}  // namespace kam
