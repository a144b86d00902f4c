# The meme library's check for changes, its reload stalls on the GUI thread and its frame memory.
wobblefen_add_benchmark(meme_library_bench SOURCES
    MemeLibraryBench.cpp
)
