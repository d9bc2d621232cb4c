#include <cstdio>

int main() {
  std::printf("Version: %s\n", BUSROW_VERSION_TEXT);
  std::printf("busrow: conversion is not built yet\n");
  return 0;
}
