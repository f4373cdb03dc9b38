# The bridge shares the stand-in frameworks' object model header and opens them with the loader.
target_include_directories(PevraCore PRIVATE ${CMAKE_SOURCE_DIR}/standin/simframeworks)
target_link_libraries(PevraCore PUBLIC ${CMAKE_DL_LIBS})
