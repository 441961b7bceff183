window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "/api/doc.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    // No online validator: its badge would be an image fetched from the internet on every
    // host name other than localhost.
    validatorUrl: "none",
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
