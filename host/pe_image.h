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
    // A load ends by calling the entry point, unless a test of the mapping
    // alone (on images whose code may be damaged) skips it.
    enum class entry_point { call, skip };

    // Throws std::runtime_error, its message naming the file and the reason
    // in one line of printable ASCII.
    explicit pe_image(const std::string &path);
    pe_image(const std::vector<uint8_t> &file, const std::string &name,
             entry_point entry = entry_point::call);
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
    struct headers; // the file's headers, checked; in pe_image.cpp
    struct region {
        uint32_t rva, size;
        int prot;
    };

    // The phases of a load, in their order.
    void load(const std::vector<uint8_t> &file, entry_point entry);
    headers read_headers(const std::vector<uint8_t> &file) const;
    void check_directories(const headers &h) const;
    void map(const std::vector<uint8_t> &file, const headers &h);
    void check_imports(const headers &h) const;
    void relocate(const headers &h);
    void check_exports(const headers &h);
    void protect();
    void attach();

    const uint8_t *in_file(const std::vector<uint8_t> &file, uint32_t offset, uint32_t length,
                           const char *what) const;
    uint32_t readable_end(uint32_t rva) const;
    bool readable(uint32_t rva, uint32_t length) const;
    const char *text_at(uint32_t rva) const;
    // A damaged or unsupported image, and a system call that failed.
    [[noreturn]] void refuse(const std::string &why) const;
    [[noreturn]] void fail(const std::string &why) const;

    std::string name_;
    uint8_t *base_ = nullptr;
    uint32_t size_ = 0;
    uint32_t preferred_base_ = 0;
    uint32_t entry_rva_ = 0;
    uint32_t export_rva_ = 0, export_size_ = 0;
    std::vector<region> regions_; // headers, then sections by address
    bool attached_ = false;
};

} // namespace host

#endif
