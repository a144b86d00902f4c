# The backend's managed lanes under load: the real server binary between many streaming clients
# and a paced fake model service, on 127.0.0.1.
wobblefen_add_benchmark(server_lanes_bench SOURCES
    ServerLanesBench.cpp
    LIBS wobblefen_server
)
target_compile_definitions(server_lanes_bench PRIVATE
    WOBBLEFEN_SERVER_BINARY="$<TARGET_FILE:wobblefen-server>")
add_dependencies(server_lanes_bench wobblefen-server)
