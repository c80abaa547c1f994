// Put before the system headers for the Kafka library only (backend/CMakeLists.txt).
#error "The Kafka layer speaks no HTTP: serve its records from the backend's HTTP side."
