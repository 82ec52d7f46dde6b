// norvax: the mail processor.
int main() { return 0; }
