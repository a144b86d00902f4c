# Model access: the provider interface, its values and the OpenAI-compatible streaming client.
wobblefen_core_sources(
    LLMCompletion.h
    LLMConfiguration.h
    LLMError.cpp LLMError.h
    LLMMessage.h
    LLMProvider.cpp LLMProvider.h
    LLMResponseFormat.h
    LLMStreamEvent.h
    LLMToolCall.cpp LLMToolCall.h
    LLMToolDefinition.h
    NetworkError.cpp NetworkError.h
    OpenAICompatibleProvider.cpp OpenAICompatibleProvider.h
    ProviderRouting.cpp ProviderRouting.h
    StreamChunk.cpp StreamChunk.h
    ToolCallAccumulator.cpp ToolCallAccumulator.h
)
