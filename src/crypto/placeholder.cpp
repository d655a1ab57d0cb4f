// Replaced as the library gains code.
