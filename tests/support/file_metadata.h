// A file's access ACL and extended attributes, set and read by tests the way
// setfacl and getfattr would, and whether a directory's file system keeps
// them at all.
#pragma once

#include <map>
#include <string>

namespace testing_support {

// Sets the access ACL of `path` from its short text form
// ("u::rw,u:4242:rw,g::-,m::rw,o::-"); false when the file system refuses.
bool SetAccessList(const std::string& path, const char* text);
// The access ACL of `path` in the short form with numeric ids, entries
// separated by commas ("u::rw-,u:4242:rw-,g::---,m::rw-,o::---"); the three
// entries of its mode where it has no ACL of its own; "" when unreadable.
std::string AccessListOf(const std::string& path);

using Attributes = std::map<std::string, std::string>;
// The extended attributes of `path` of the user, security and trusted name
// spaces, by name.
Attributes AttributesOf(const std::string& path);
// False when the file system refuses.
bool SetAttribute(const std::string& path, const std::string& name,
                  const std::string& value);

// Whether files in the directory `dir` can have an ACL and user attributes.
bool KeepsAclsAndAttributes(const std::string& dir);

}  // namespace testing_support
