# Screenshot comparison decodes and writes PNG files.
find_package(PNG REQUIRED)
target_link_libraries(PevraCore PUBLIC PNG::PNG)
