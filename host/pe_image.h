// A PE32 DLL for i386 mapped into this Linux process the way Windows maps
// it: sections at their addresses with their own protections, base
// relocations applied, the load-time entry point called on load and unload.
// It is test equipment for an image with no imports and no TLS, and refuses,
// with a message naming the reason, anything it does not handle.
#ifndef LUMZPRLS_HOST_PE_IMAGE_H
#define LUMZPRLS_HOST_PE_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class pe_image {
  public:
    // Throws std::runtime_error, its message naming the file and the reason.
    explicit pe_image(const std::string &path);
    pe_image(const std::vector<uint8_t> &file, const std::string &name);
    ~pe_image();
    pe_image(const pe_image &) = delete;
    pe_image &operator=(const pe_image &) = delete;

    static std::vector<uint8_t> read_file(const std::string &path);

    uint8_t *base() const { return base_; }
    uint32_t preferred_base() const { return preferred_base_; }
    uint32_t size() const { return size_; }
    // The address of an export by name; null when there is none.
    void *symbol(const std::string &name) const;

  private:
    void load(const std::vector<uint8_t> &file);
    [[noreturn]] void refuse(const std::string &why) const;

    std::string name_;
    uint8_t *base_ = nullptr;
    uint32_t size_ = 0;
    uint32_t preferred_base_ = 0;
    uint32_t entry_rva_ = 0;
    uint32_t export_rva_ = 0, export_size_ = 0;
    bool attached_ = false;
};

} // namespace host

#endif
