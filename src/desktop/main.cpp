// Placeholder launcher; replaced by the desktop launcher.
int main() { return 0; }
