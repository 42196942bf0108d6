# The permission check of every service call: no dependency beyond the JSON library, so the
# configuration and the tests can link it alone.
add_library(host_acl STATIC ${CMAKE_CURRENT_LIST_DIR}/permissions.cc)
target_include_directories(host_acl PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(host_acl PUBLIC nlohmann_json::nlohmann_json)
