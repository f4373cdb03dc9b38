# The bridge opens the simulator frameworks with the loader.
target_link_libraries(PevraCore PUBLIC ${CMAKE_DL_LIBS})
