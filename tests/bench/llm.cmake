# Cost of reading a streamed model reply.
wobblefen_add_benchmark(llm_bench SOURCES
    LLMStreamBench.cpp
)
