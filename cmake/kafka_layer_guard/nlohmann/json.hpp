// Put before the system headers for the Kafka library only (backend/CMakeLists.txt).
#error "The Kafka layer speaks no JSON: its records are mapped to JSON in api/."
