#include "dnc/decoder.h"

#include <new>

#include "decode/reader.h"
#include "decode/salvage.h"

namespace dnc {

Decoder::Decoder(const DecodeOptions& options) {
  if (options.salvage) {
    reader_.reset(new (std::nothrow) SalvageReader(options));
  } else {
    reader_.reset(new (std::nothrow) CipherReader(options));
  }
}

Decoder::~Decoder() = default;

size_t Decoder::update(const void* data, size_t size, char* out) {
  return reader_ ? reader_->update(data, size, out) : 0;
}

size_t Decoder::finish(char* out) { return reader_ ? reader_->finish(out) : 0; }

const Status& Decoder::status() const {
  static const Status outOfMemory = Status::outOfMemory();
  return reader_ ? reader_->status() : outOfMemory;
}

std::optional<uint32_t> Decoder::key() const {
  return reader_ ? reader_->key() : std::nullopt;
}

uint64_t Decoder::tokens() const { return reader_ ? reader_->tokens() : 0; }

SalvageSummary Decoder::salvageSummary() const {
  return reader_ ? reader_->salvageSummary() : SalvageSummary();
}

Status decode(std::string_view cipher, const DecodeOptions& options,
              std::string* text, uint32_t* key, SalvageSummary* summary) {
  text->resize(options.salvage ? Decoder::maxSalvageOutputSize(cipher.size()) +
                                     Decoder::maxSalvageOutputSize(0)
                               : Decoder::maxOutputSize(cipher.size()) +
                                     Decoder::maxOutputSize(0));
  Decoder decoder(options);
  size_t n = decoder.update(cipher.data(), cipher.size(), text->data());
  n += decoder.finish(text->data() + n);
  text->resize(n);
  if (key != nullptr && decoder.key()) *key = *decoder.key();
  if (summary != nullptr) *summary = decoder.salvageSummary();
  return decoder.status();
}

}  // namespace dnc
