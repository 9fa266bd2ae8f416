// POSIX ACLs for tests, through the extended attribute interface, so that no
// ACL tool or library is needed: a value as the kernel stores it in
// system.posix_acl_access or system.posix_acl_default, and a file's access ACL.
#pragma once
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cstdint>
#include <initializer_list>
#include <string>

struct acl_entry {
    uint16_t tag, perm;
    uint32_t id;
};
constexpr uint32_t acl_no_id = uint32_t(ACL_UNDEFINED_ID);

inline std::string acl_value(std::initializer_list<acl_entry> entries) {
    std::string value;
    const uint32_t version = POSIX_ACL_XATTR_VERSION;
    value.append(reinterpret_cast<const char*>(&version), 4);  // little-endian, as the machine
    for (const acl_entry& e : entries) {
        posix_acl_xattr_entry raw{e.tag, e.perm, e.id};
        value.append(reinterpret_cast<const char*>(&raw), sizeof raw);
    }
    return value;
}

// A folder's default ACL that lets user `uid` and the group read and write
// every new file made in it.
inline std::string default_acl_for_user(uint32_t uid) {
    constexpr uint16_t all = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    return acl_value({{ACL_USER_OBJ, all, acl_no_id},
                      {ACL_USER, all, uid},
                      {ACL_GROUP_OBJ, all, acl_no_id},
                      {ACL_MASK, all, acl_no_id},
                      {ACL_OTHER, ACL_READ, acl_no_id}});
}

// An access ACL: owner rw, user `uid` rw, group r, mask rw, others none.
inline std::string access_acl_for_user(uint32_t uid) {
    return acl_value({{ACL_USER_OBJ, ACL_READ | ACL_WRITE, acl_no_id},
                      {ACL_USER, ACL_READ | ACL_WRITE, uid},
                      {ACL_GROUP_OBJ, ACL_READ, acl_no_id},
                      {ACL_MASK, ACL_READ | ACL_WRITE, acl_no_id},
                      {ACL_OTHER, 0, acl_no_id}});
}

// The value of the attribute `name` of `path`, "<none>" when it has none.
inline std::string xattr_of(const std::string& path, const char* name) {
    char buffer[1024];
    const ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? std::string("<none>") : std::string(buffer, size_t(n));
}
